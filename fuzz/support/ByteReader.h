#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// Takes a fuzzer input apart from the front; reading past the end yields zeros and empty texts.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - pos_; }

    std::uint8_t byte()
    {
        return pos_ < size_ ? data_[pos_++] : 0;
    }

    std::uint16_t u16()
    {
        const std::uint16_t low = byte();
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(low | (high << 8));
    }

    // Up to `count` bytes, fewer when the input ends first.
    std::string bytes(std::size_t count)
    {
        const std::size_t taken = count < remaining() ? count : remaining();
        std::string out(reinterpret_cast<const char*>(data_ + pos_), taken);
        pos_ += taken;
        return out;
    }

    std::string rest() { return bytes(remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzzsupport
