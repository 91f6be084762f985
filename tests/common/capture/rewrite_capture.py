#!/usr/bin/python3
"""Rewrites a pcap of Ethernet frames (as tcpdump writes on loopback) the ways real captures differ.

  rewrite_capture.py IN OUT --link vlan|qinq|cooked|cooked2|null|loop|raw
  rewrite_capture.py IN OUT --mangle   splits, reorders and retransmits the TCP data segments
  rewrite_capture.py IN OUT --cut N    cuts packet N (from 1) to 60 bytes, as a snap length would
  rewrite_capture.py IN OUT --garble   overwrites every TCP payload byte: traffic that is no Modbus
  rewrite_capture.py IN OUT --drop N   leaves packet N out, as a capturer that drops one does
  rewrite_capture.py IN OUT --flood N  puts N SYNs to as many servers, never answered, 61 s before
  rewrite_capture.py IN OUT --ipv6     carries each TCP segment in IPv6 instead
  rewrite_capture.py IN OUT --linktype T   only changes the file's link type

Only the standard library: the file format is a 24-byte header and a 16-byte header per packet.
"""
import argparse
import random
import struct
import sys

ETHER_HEADER = 14


def read_pcap(path):
    with open(path, 'rb') as f:
        data = f.read()
    magic = data[:4]
    if magic == b'\xd4\xc3\xb2\xa1':
        endian = '<'
    elif magic == b'\xa1\xb2\xc3\xd4':
        endian = '>'
    else:
        sys.exit(f'{path}: not a microsecond pcap')
    _, _, _, _, _, snaplen, linktype = struct.unpack(endian + 'IHHiIII', data[:24])
    packets = []
    offset = 24
    while offset + 16 <= len(data):
        sec, usec, caplen, length = struct.unpack(endian + 'IIII', data[offset:offset + 16])
        packets.append([sec, usec, data[offset + 16:offset + 16 + caplen], length])
        offset += 16 + caplen
    return linktype, snaplen, packets


def write_pcap(path, linktype, snaplen, packets):
    with open(path, 'wb') as f:
        f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, snaplen, linktype))
        for sec, usec, frame, length in packets:
            f.write(struct.pack('<IIII', sec, usec, len(frame), length))
            f.write(frame)


def checksum(data):
    if len(data) % 2:
        data += b'\0'
    total = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xffff) + (total >> 16)
    return ~total & 0xffff


def ipv4_with(ip, tcp_header, payload):
    """An IPv4 packet like `ip` carrying the TCP header and payload, lengths and checksums made anew."""
    ihl = (ip[0] & 0x0f) * 4
    header = bytearray(ip[:ihl])
    struct.pack_into('!H', header, 2, ihl + len(tcp_header) + len(payload))
    struct.pack_into('!H', header, 10, 0)
    struct.pack_into('!H', header, 10, checksum(bytes(header)))
    tcp = bytearray(tcp_header)
    struct.pack_into('!H', tcp, 16, 0)
    pseudo = bytes(header[12:20]) + struct.pack('!BBH', 0, 6, len(tcp) + len(payload))
    struct.pack_into('!H', tcp, 16, checksum(pseudo + bytes(tcp) + payload))
    return bytes(header) + bytes(tcp) + payload


def tcp_parts(frame):
    """The Ethernet header, IPv4 packet, TCP header and payload of a frame, or None."""
    if len(frame) < ETHER_HEADER + 20 or frame[12:14] != b'\x08\x00':
        return None
    ip = frame[ETHER_HEADER:]
    ihl = (ip[0] & 0x0f) * 4
    total = struct.unpack('!H', ip[2:4])[0]
    if ip[9] != 6:
        return None
    tcp = ip[ihl:total]
    offset = (tcp[12] >> 4) * 4
    return frame[:ETHER_HEADER], ip[:total], tcp[:offset], tcp[offset:]


def mangle(packets, seed=24):
    """Each data segment of two bytes or more is split in two; the halves come in reverse order, and
    every third segment is sent again (a retransmission) after its halves."""
    rng = random.Random(seed)
    out = []
    for n, (sec, usec, frame, length) in enumerate(packets):
        parts = tcp_parts(frame)
        if parts is None or len(parts[3]) < 2:
            out.append([sec, usec, frame, length])
            continue
        ether, ip, tcp, payload = parts
        cut = rng.randrange(1, len(payload))
        seq = struct.unpack('!I', tcp[4:8])[0]
        second = bytearray(tcp)
        struct.pack_into('!I', second, 4, (seq + cut) & 0xffffffff)
        first_frame = ether + ipv4_with(ip, tcp, payload[:cut])
        second_frame = ether + ipv4_with(ip, bytes(second), payload[cut:])
        for piece in (second_frame, first_frame):
            out.append([sec, usec, piece, len(piece)])
        if n % 3 == 0:
            out.append([sec, usec, frame, length])
    return out


def garble(packets):
    out = []
    for sec, usec, frame, length in packets:
        parts = tcp_parts(frame)
        if parts is not None and parts[3]:
            ether, ip, tcp, payload = parts
            frame = ether + ipv4_with(ip, tcp, b'x' * len(payload))
        out.append([sec, usec, frame, len(frame)])
    return out


def relink(frame, link):
    ether, ip = frame[:ETHER_HEADER], frame[ETHER_HEADER:]
    ethertype = ether[12:14]
    if link == 'vlan':
        return ether[:12] + b'\x81\x00\x00\x05' + ethertype + ip
    if link == 'qinq':
        return ether[:12] + b'\x88\xa8\x00\x07\x81\x00\x00\x05' + ethertype + ip
    if link == 'cooked':
        return struct.pack('!HHH', 0, 772, 6) + ether[6:12] + b'\0\0' + ethertype + ip
    if link == 'cooked2':
        return ethertype + b'\0\0' + struct.pack('!IHBB', 1, 772, 0, 6) + ether[6:12] + b'\0\0' + ip
    if ethertype != b'\x08\x00':
        return None  # null, loop and raw IP carry IP only
    if link == 'null':
        return struct.pack('<I', 2) + ip
    if link == 'loop':
        return struct.pack('!I', 2) + ip
    return ip


def flood(packets, count):
    """`count` SYNs from one host to servers 10.9.x.y:1502, 61 s before the capture's first packet."""
    sec, usec = packets[0][0] - 61, packets[0][1]
    ether = packets[0][2][:ETHER_HEADER]
    out = []
    for n in range(count):
        ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 40, 0, 0x4000, 64, 6, 0, bytes([10, 9, 0, 1]),
                         bytes([10, 9, n // 256, n % 256]))
        tcp = struct.pack('!HHIIBBHHH', 40000 + n % 20000, 1502, n, 0, 5 << 4, 0x02, 65535, 0, 0)
        frame = ether + ipv4_with(ip, tcp, b'')
        out.append([sec, usec, frame, len(frame)])
    return out + packets


def as_ipv6(packets):
    out = []
    for sec, usec, frame, length in packets:
        parts = tcp_parts(frame)
        if parts is not None:
            ether, ip, tcp, payload = parts
            header = struct.pack('!IHBB', 6 << 28, len(tcp) + len(payload), 6, 64)
            header += b'\xfd' + b'\0' * 14 + ip[15:16] + b'\xfd' + b'\0' * 14 + ip[19:20]
            frame = ether[:12] + b'\x86\xdd' + header + tcp + payload
        out.append([sec, usec, frame, len(frame)])
    return out


LINKTYPES = {'vlan': 1, 'qinq': 1, 'cooked': 113, 'cooked2': 276, 'null': 0, 'loop': 108, 'raw': 101}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('input')
    parser.add_argument('output')
    parser.add_argument('--link', choices=sorted(LINKTYPES))
    parser.add_argument('--mangle', action='store_true')
    parser.add_argument('--garble', action='store_true')
    parser.add_argument('--cut', type=int)
    parser.add_argument('--flood', type=int)
    parser.add_argument('--drop', type=int)
    parser.add_argument('--ipv6', action='store_true')
    parser.add_argument('--linktype', type=int)
    args = parser.parse_args()
    linktype, snaplen, packets = read_pcap(args.input)
    if linktype != 1:
        sys.exit(f'{args.input}: link type {linktype}, not Ethernet')
    if args.mangle:
        packets = mangle(packets)
    if args.ipv6:
        packets = as_ipv6(packets)
    if args.drop:
        del packets[args.drop - 1]
    if args.flood:
        packets = flood(packets, args.flood)
    if args.garble:
        packets = garble(packets)
    if args.link:
        relinked = []
        for sec, usec, frame, length in packets:
            new = relink(frame, args.link)
            if new is not None:
                relinked.append([sec, usec, new, len(new)])
        packets, linktype = relinked, LINKTYPES[args.link]
    if args.cut:
        packet = packets[args.cut - 1]
        packet[2] = packet[2][:60]
    if args.linktype is not None:
        linktype = args.linktype
    write_pcap(args.output, linktype, snaplen, packets)


if __name__ == '__main__':
    main()
