#!/usr/bin/python3
"""Writes the seed corpora under fuzz/corpus/<harness>/. Run again after changing an input layout."""
import json
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def write(harness, name, data):
    folder = CORPUS / harness
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


# fuzz_settings: mode byte, settings text, then optionally a zero byte and the signal-ID file.
def settings_seed(mode_byte, settings, ini=None):
    text = settings if isinstance(settings, str) else json.dumps(settings, ensure_ascii=False)
    data = bytes([mode_byte]) + text.encode()
    if ini is not None:
        data += b"\0" + ini.encode()
    return data


INI = "[AI]\nTemp1=T01-001-01,Cabinet temperature\nHum1=H01-001-01\n[ALARM]\nDoor=D01-001-01,Door open\n"
write("fuzz_settings", "mode1_ini", settings_seed(ord("1"), {"appSetting": {"b_mode": 1}}, INI))
write("fuzz_settings", "mode1_no_file", settings_seed(ord("1"), {}))
write("fuzz_settings", "mode1_ai_only", settings_seed(ord("1"), {}, "[AI]\nA=x, y\nB=,z\nC=w,\n"))
write("fuzz_settings", "mode1_bad_ini", settings_seed(ord("1"), {}, "[AI\nno equals sign\n"))
write("fuzz_settings", "mode3_tables", settings_seed(ord("3"), {
    "appSetting": {"b_mode": 3},
    "thresholdSetting": {
        "Temp1": {"SignalName": "Cabinet temperature", "NMAlarmID": "A1", "ID": "0406001", "SignalNumber": "1"},
        "Hum1": {"ID": 7},
        "Odd": [1, 2],
    }}))
write("fuzz_settings", "mode5_maps", settings_seed(ord("5"), {
    "appSetting": {"b_mode": 5},
    "thresholdSetting": {"t": {
        "ID": "0406101", "SignalName": "Temp1",
        "UpValue": "40", "UpReconverValue": "38", "UpAlarmLevel": "2",
        "Up2Value": 50, "Up2ReconverValue": 48, "Up2AlarmLevel": 1,
        "LowValue": "5", "LowReconverValue": "7", "LowAlarmLevel": "3",
        "Low2Value": "0", "Low2ReconverValue": "", "Low2AlarmLevel": "4"}}}))
write("fuzz_settings", "own_mode_text", settings_seed(0x80, {"appSetting": {"b_mode": "5"}, "thresholdSetting": []}))
write("fuzz_settings", "own_mode_object", settings_seed(0x80, {"appSetting": {"b_mode": {"x": 1}}}))


# fuzz_control: selector, claimed input size, output capacity, claimed output size, text.
def control_seed(selector, text, in_len=None, out_capacity=4, out_len=4):
    body = text.encode()
    claimed = len(body) if in_len is None else in_len
    return struct.pack("<BhBh", selector, claimed, out_capacity, out_len) + body


REQUEST = '{"signal_id":"0406001"}'
write("fuzz_control", "code310", control_seed(0, REQUEST))
write("fuzz_control", "code320", control_seed(1, REQUEST))
write("fuzz_control", "code310_unparsable", control_seed(0, "abc"))
write("fuzz_control", "code320_prefix_only", control_seed(1, REQUEST, in_len=5))
write("fuzz_control", "code310_negative_size", control_seed(0, REQUEST, in_len=-1))
write("fuzz_control", "code102_output4", control_seed(2, ""))
write("fuzz_control", "code102_output3", control_seed(2, "", out_capacity=3, out_len=3))
write("fuzz_control", "code105_negative_output", control_seed(5, "{}", out_capacity=8, out_len=-4))

# The control path on a thread of devhost's worker stack: the deepest text the plugin's reader takes.
write("fuzz_control", "code310_deepest", control_seed(0, "[" * 1000 + "]" * 1000, out_capacity=0, out_len=0))

# fuzz_cache: raw records.
record = struct.pack("<I", 12) + b"".join(struct.pack("<H", 1000 + i) for i in range(26)) + bytes([0xE8, 0x07, 6, 15, 12, 30, 5])
assert len(record) == 63
write("fuzz_cache", "record63", record)
write("fuzz_cache", "short62", record[:62])
write("fuzz_cache", "long64", record + b"\0")
write("fuzz_cache", "empty", b"")


# fuzz_modbus: per request a flag byte, a length (16-bit with the wide flag) and the reply bytes.
COPY_TID, COPY_PROTO_UNIT, FIX_LENGTH, CLOSE_AFTER, WIDE = 0x01, 0x02, 0x04, 0x08, 0x10
PATCHED = COPY_TID | COPY_PROTO_UNIT | FIX_LENGTH


def reply(payload, flags=PATCHED, tid=0):
    frame = struct.pack(">HHHB", tid, 0, len(payload) + 1, 1) + payload
    return frame, flags


def script(replies):
    out = b""
    for frame, flags in replies:
        out += bytes([flags]) + (struct.pack("<H", len(frame)) if flags & WIDE else bytes([len(frame)])) + frame
    return out


def registers(value):
    return reply(bytes([3, 2]) + struct.pack(">H", value))


healthy = [registers(0x0100 + i) for i in range(26)]
write("fuzz_modbus", "healthy", script(healthy))
write("fuzz_modbus", "wrong_transaction_id", script([reply(bytes([3, 2, 0, 1]), flags=COPY_PROTO_UNIT, tid=0xBEEF)] + healthy[1:]))
write("fuzz_modbus", "wrong_function", script(healthy[:3] + [reply(bytes([4, 2, 0, 1]))] + healthy[4:]))
write("fuzz_modbus", "exception_reply", script(healthy[:5] + [reply(bytes([0x83, 2]))]))
write("fuzz_modbus", "wrong_byte_count", script([reply(bytes([3, 4, 0, 1, 0, 2]))] + healthy[1:]))
write("fuzz_modbus", "truncated", script(healthy[:2] + [(registers(7)[0][:9], PATCHED)]))
write("fuzz_modbus", "too_many_data", script([reply(bytes([3, 0xFF]) + bytes(255), flags=PATCHED | WIDE)]))
write("fuzz_modbus", "oversized_frame", script([reply(bytes([3, 2, 0, 9]) + bytes(600), flags=PATCHED | WIDE)] + healthy[1:]))
write("fuzz_modbus", "close_early", script(healthy[:10] + [(b"", CLOSE_AFTER)]))
write("fuzz_modbus", "script_runs_out", script(healthy[:25]))
# Two replies in one write (transaction ids 1 and 2), nothing for the second request, then the rest.
two = reply(bytes([3, 2, 0, 1]), flags=0, tid=1)[0] + reply(bytes([3, 2, 0, 2]), flags=0, tid=2)[0]
write("fuzz_modbus", "two_replies_one_write", script([(two, 0), (b"", 0)] + healthy[2:]))


# fuzz_journal: journal text, lines as `devhost run --journal` writes them (see tools/devhost/README.md).
def record_hex(device, word):
    body = struct.pack("<I", device) + b"".join(struct.pack("<H", (word + i) & 0xFFFF) for i in range(26))
    return (body + bytes([0xEA, 0x07, 0x0C, 0x13, 0x01, 0x16, 0x2A])).hex()


def journal_line(**members):
    return json.dumps(members, ensure_ascii=False, separators=(",", ":")) + "\n"


def published(t, device, word):
    hex_text = record_hex(device, word)
    regs = [(word + i) & 0xFFFF for i in range(26)]
    return (journal_line(t=t + 1, device=device, call="SendSP", hex=hex_text, id=5156, len=63, regs=regs, urgent=False)
            + journal_line(t=t + 1, device=device, call="Reset")
            + journal_line(t=t + 1, device=device, call="SaveDeviceHistory", hex=hex_text, len=63, regs=regs)
            + journal_line(t=t, device=device, call="poll", ms=3, outcome="published", pollMs=3.228, published=True,
                           requests=26, result=0, rtt_ms={"max": 2.721, "median": 0.007, "min": 0.006}))


T0 = 1797643362509
RUN = (journal_line(t=T0, device=21, call="Init", index=0, settings={"appSetting": {"b_mode": 1}})
       + journal_line(t=T0, device=21, call="InitSetting", result=1, settings={"appSetting": {"b_mode": 1}})
       + journal_line(t=T0, device=21, call="signals", file="./ini/rizodar7.ini",
                      names={"50": "Supply voltage", "52": "Output current"})
       + published(T0, 21, 1) + published(T0 + 250, 22, 7)
       + journal_line(t=T0 + 500, device=21, call="poll", error="Slave device or server failure", exceptionCode=4,
                      exceptionName="SERVER DEVICE FAILURE", ms=0, outcome="exception", pollMs=0.288,
                      published=False, register=60, requests=11, result=0,
                      rtt_ms={"max": 0.032, "median": 0.006, "min": 0.006})
       + journal_line(t=T0 + 750, device=22, call="poll", error="Connection timed out", ms=500, outcome="no-reply",
                      pollMs=500.975, published=False, register=70, requests=21, result=0)
       + journal_line(t=T0 + 1000, device=22, call="poll", error="Connection refused", ms=0, outcome="refused",
                      published=False, requests=0, result=0)
       + journal_line(t=T0 + 1001, device=21, call="CheckThresholdBool", level=2, name="温度", alarmId="0021001001",
                      value="20", desc="高于阈值", state=True, n=1)
       + journal_line(t=T0 + 1002, device=21, call="control", code=320, text='{"signal_id":"a"}', result=0,
                      outLen=0, out="")
       + journal_line(t=T0 + 1003, device=22, call="cache", **{"from": "the history database"}, len=63, result=1)
       + journal_line(t=T0 + 1004, device=22, call="error", op="RefreshStatus", message="boom")
       + published(T0 + 1250, 21, 2))
write("fuzz_journal", "recorded_run", RUN)
write("fuzz_journal", "cut_off_last_line", RUN + '{"t":1797643364000,"device":21,"call":"po')
bad_record = published(T0 + 1500, 21, 3).replace('"regs":[3,', '"regs":["3",', 1)
write("fuzz_journal", "refused_record", RUN + bad_record + published(T0 + 1750, 21, 4))
write("fuzz_journal", "older_devhost", journal_line(t=1, device=3, call="poll", ms=1, published=True)
      + journal_line(t=1, device=3, call="SendSP", hex=record_hex(3, 9)))
write("fuzz_journal", "extreme_times", journal_line(t=-8640000000000000, device=4294967295, call="poll", ms=0,
                                                      outcome="refused", published=False)
      + journal_line(t=8640000000000000, device=0, call="poll", ms=8640000000000000, outcome="published",
                     published=True))
write("fuzz_journal", "hostile_lines", '{"t":1e999}\n{"t":"5","device":1,"call":"poll"}\n[1]\n'
      + '{"t":1,"device":1,"call":"Init","settings":' + "[" * 40 + "]" * 40 + "}\n")


# fuzz_history: a history database file, as `devhost run --history` writes it.
def history_db(rows):
    import os
    import sqlite3
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "history.db")
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE records(id INTEGER PRIMARY KEY, device INTEGER NOT NULL, t INTEGER NOT NULL, "
                   "data BLOB NOT NULL)")
        db.execute("CREATE INDEX records_by_device ON records(device, id)")
        db.executemany("INSERT INTO records(device, t, data) VALUES(?, ?, ?)", rows)
        db.commit()
        db.close()
        with open(path, "rb") as file:
            return file.read()


write("fuzz_history", "recorded_run", history_db(
    [(21, T0 + 1, bytes.fromhex(record_hex(21, 1))), (22, T0 + 251, bytes.fromhex(record_hex(22, 7))),
     (21, T0 + 1251, bytes.fromhex(record_hex(21, 2))), (21, T0 + 1300, b"\x01\x02")]))
write("fuzz_history", "extreme_rows", history_db(
    [(4294967297, 1, bytes.fromhex(record_hex(1, 1))), (-1, -1, bytes.fromhex(record_hex(1, 2))),
     (1, -9223372036854775808, b""), (1, "later", b"\x00")]))


# fuzz_config: devhost's config files, the examples' as they are and the mistakes its loader refuses.
EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
for example in sorted(EXAMPLES.glob("*.json")):
    if '"dataId"' in example.read_text():
        write("fuzz_config", "example_" + example.stem.replace("-", "_"), example.read_bytes())
DEVICE = '{"dataId": 12, "ip": "127.0.0.1", "port": 1502, "settings": {"appSetting": {"b_mode": 5}, ' \
    '"thresholdSetting": {"t": {"ID": "0406101", "UpValue": "40", "UpAlarmLevel": "2"}}}}'
write("fuzz_config", "controls", '{"period": 0.25, "devices": [' + DEVICE + '], "controls": '
      '[{"at": 1, "device": 12, "code": 320, "text": "{\\"signal_id\\":\\"a\\"}"}]}')
write("fuzz_config", "trailing_comma", '{"devices": [' + DEVICE + ',]}')
write("fuzz_config", "comment", '{"devices": [\n  // the cabinet\n  ' + DEVICE + ']}')
write("fuzz_config", "deep_settings", '{"devices": [{"dataId": 12, "ip": "127.0.0.1", "port": 1502, "settings": {"x": '
      + "[" * 70 + "]" * 70 + '}}]}')
write("fuzz_config", "tiny_period", '{"period": 1e-300, "devices": [' + DEVICE + ']}')
# As fieldsim --write-config writes one for the replay of a packet capture.
write("fuzz_config", "written_for_capture", '{"period": 0.5, "devices": [{"dataId": 1, "ip": "127.0.0.1", '
      '"port": 1502, "socketId": -1, "captured": "10.1.2.3:502", "settings": {}}]}')

# fuzz_stdin: request lines as typed, with the mistakes and terminal escapes of the tests.
write("fuzz_stdin", "requests", 'control 12 320 {"signal_id":"a"}\ncontrol 12 310 {}\ncache 12 ' + record.hex()
      + '\nhelp\n# a comment\n\nquit\n')
write("fuzz_stdin", "mistakes", "control x 310 {}\ncontrol 12\ncache 12 abc\ncache 99999999999 00\nbogus\n")
write("fuzz_stdin", "escapes", 'control 12 310 {"a":"\x1b[2J\x9b"}\n\x1b]0;title\x07\nexit\n')
write("fuzz_stdin", "deep_control", "control 12 310 " + "[" * 700 + "]" * 700 + "\n")


# fuzz_site: selector byte (even: a site file, odd: --json words), then the file's text. Seeds are
# the example sites and the files the tests read.
ROOT = CORPUS.parent.parent
for example in ("site.json", "replay-site.json"):
    write("fuzz_site", "example_" + example, b"\0" + (ROOT / "examples" / example).read_bytes())
write("fuzz_site", "site_script", "\0" + json.dumps({"devices": [
    {"port": 0, "values": {"50": 7}, "exception-from": 60, "exception-code": 2},
    {"port": 0, "values": list(range(1, 27)), "then": "cycle",
     "script": [{"repeat": 3}, {"close-at": 55}, {"refuse": 2500}, {"silent-from": 60, "values": {"50": 1}}]},
    {"port": 0, "refuse": True}, {"port": 1502, "moving": True, "delay": 50}]}))
write("fuzz_site", "site_unknown_member", "\0" + '{"devices": [{"prot": 1502}]}')
write("fuzz_site", "site_nested", "\0" + '{"devices": [{"values": ' + "[" * 20 + "]" * 20 + "}]}")
write("fuzz_site", "json_words", "\1" + '{"50": 123, "75": 7}')
write("fuzz_site", "json_bad_key", "\1" + '{"fifty": 1, "76": 65536}')

# fuzz_request: fault byte (index into kFaultModes), fault register offset, exception code byte, then
# one request frame: MBAP header (transaction, protocol 0, length, unit 1) and PDU.
def frame(pdu, tid=1, length=None):
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1 if length is None else length, 1) + pdu


def read_request(first, quantity, function=3):
    return frame(struct.pack(">BHH", function, first, quantity))


for name, fault, data in (
        ("read_50", 0, read_request(50, 1)),
        ("read_all", 0, read_request(50, 26)),
        ("read_outside", 0, read_request(49, 2)),
        ("read_zero", 0, read_request(60, 0)),
        ("write_function", 0, read_request(50, 1, function=6)),
        ("exception_from", 1, read_request(60, 1)),
        ("close_at", 2, read_request(55, 1)),
        ("silent_from", 6, read_request(70, 6)),
        ("short_body", 0, frame(bytes([3, 0]))),
        ("header_only", 0, frame(b"", length=1))):
    write("fuzz_request", name, bytes([fault, 10, 4]) + data)


# fuzz_capture: packet captures. tests/common/capture/faults.pcap is tcpdump's capture of devhost
# polling a fieldsim site with faults (published, exception, refused, close, no reply, a poll the
# capture cuts); its seeds are that file, its other link layers, its segments split and resent, a
# cut last packet and the same packets as pcapng.
import importlib.util  # noqa: E402

CAPTURES = pathlib.Path(__file__).resolve().parent.parent / "tests" / "common" / "capture"
_spec = importlib.util.spec_from_file_location("rewrite_capture", CAPTURES / "rewrite_capture.py")
rewrite = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(rewrite)


def pcap_bytes(linktype, snaplen, packets):
    out = struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, snaplen, linktype)
    for sec, usec, data, length in packets:
        out += struct.pack("<IIII", sec, usec, len(data), length) + data
    return out


def pcapng_bytes(linktype, snaplen, packets):
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)
    out = block(0x0a0d0d0a, struct.pack("<IHHq", 0x1a2b3c4d, 1, 0, -1))
    out += block(1, struct.pack("<HHI", linktype, 0, snaplen))
    for sec, usec, data, length in packets:
        stamp = sec * 1000000 + usec
        out += block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xffffffff, len(data), length) + data)
    return out


LINKTYPE, SNAPLEN, PACKETS = rewrite.read_pcap(CAPTURES / "faults.pcap")
write("fuzz_capture", "faults_pcap", (CAPTURES / "faults.pcap").read_bytes())
write("fuzz_capture", "faults_pcapng", pcapng_bytes(LINKTYPE, SNAPLEN, PACKETS))
write("fuzz_capture", "faults_mangled", pcap_bytes(LINKTYPE, SNAPLEN, rewrite.mangle(PACKETS)))
for link in ("vlan", "cooked", "cooked2", "null", "raw"):
    relinked = [[s, u, rewrite.relink(d, link), 0] for s, u, d, _ in PACKETS]
    relinked = [[s, u, d, len(d)] for s, u, d, _ in relinked if d is not None]
    write("fuzz_capture", "faults_" + link, pcap_bytes(rewrite.LINKTYPES[link], SNAPLEN, relinked))
write("fuzz_capture", "first_poll_cut_short", pcap_bytes(LINKTYPE, SNAPLEN, PACKETS[:40])[:-20])
