// One direction of a remote-call channel over fixed bytes, for the fuzz targets that feed a
// connection from their input; what is written is dropped.
#pragma once

#include <cstddef>
#include <string>

#include <tqx/std/rpc/channel.h>

class MemoryChannel : public qcChannelStreamBuf {
  public:
    explicit MemoryChannel(std::string bytes) : bytes_(std::move(bytes)) {
        char* p = bytes_.data();
        setg(p, p, p + bytes_.size());
    }
    bool isOpen() const override { return true; }
    // The bytes not read yet.
    const char* next() const { return gptr(); }
    std::size_t left() const { return static_cast<std::size_t>(egptr() - gptr()); }

  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }

  private:
    std::string bytes_;
};
