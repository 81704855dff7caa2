// Reading and writing the external data representation of RPC messages: big-endian 32-bit
// words, and opaque data and strings as a length word and the bytes padded to a multiple of 4.
// The reader never moves past the datagram it was given: a field that does not fit marks it
// failed and reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"

namespace ldr {

inline constexpr std::size_t XDR_UNIT = 4;

constexpr std::size_t xdr_padded(std::size_t length) {
    return (length + XDR_UNIT - 1) & ~(XDR_UNIT - 1);
}

class xdr_reader {
  public:
    xdr_reader(const std::uint8_t *data, std::size_t length) : data_(data), length_(length) {}

    // False once a field ran past the end of the datagram.
    bool ok() const { return !failed_; }
    std::size_t position() const { return position_; }
    std::size_t left() const { return length_ - position_; }

    std::uint32_t word() {
        const std::uint8_t *p = take(XDR_UNIT);
        return p ? be32dec(p) : 0;
    }

    std::uint64_t hyper() {
        const std::uint8_t *p = take(2 * XDR_UNIT);
        return p ? be64dec(p) : 0;
    }

    // `length` bytes and their padding; null (and failed) when they are not all there.
    const std::uint8_t *bytes(std::size_t length) {
        if (length > left() || xdr_padded(length) > left()) {
            failed_ = true;
            return nullptr;
        }
        return take(xdr_padded(length));
    }

    // Variable-length opaque data of at most `limit` bytes: its length in *length and its bytes,
    // or null (and failed) when the length exceeds the limit or the datagram.
    const std::uint8_t *opaque(std::size_t limit, std::uint32_t *length) {
        *length = word();
        if (failed_ || *length > limit) {
            failed_ = true;
            return nullptr;
        }
        return bytes(*length);
    }

  private:
    const std::uint8_t *take(std::size_t size) {
        if (failed_ || size > left()) {
            failed_ = true;
            return nullptr;
        }
        const std::uint8_t *p = data_ + position_;
        position_ += size;
        return p;
    }

    const std::uint8_t *data_;
    std::size_t length_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Builds a message in a caller's buffer; the caller sizes the buffer for what it puts.
class xdr_writer {
  public:
    explicit xdr_writer(std::uint8_t *data) : data_(data) {}

    std::size_t length() const { return length_; }

    void word(std::uint32_t value) {
        be32enc(data_ + length_, value);
        length_ += XDR_UNIT;
    }

    void hyper(std::uint64_t value) {
        be64enc(data_ + length_, value);
        length_ += 2 * XDR_UNIT;
    }

    // The bytes, padded with zeros to a multiple of 4.
    void bytes(const void *bytes, std::size_t length) {
        memcpy(data_ + length_, bytes, length);
        memset(data_ + length_ + length, 0, xdr_padded(length) - length);
        length_ += xdr_padded(length);
    }

    // A length word, then the bytes padded.
    void opaque(const void *bytes, std::size_t length) {
        word(static_cast<std::uint32_t>(length));
        this->bytes(bytes, length);
    }

  private:
    std::uint8_t *data_;
    std::size_t length_ = 0;
};

} // namespace ldr
