#include "QuietHost.h"

#include <iostream>
#include <streambuf>

#include "hostemu/EmulatedHost.h"

namespace fuzzsupport {
namespace {

// A stream buffer that accepts every character and keeps none.
class NullStreamBuf : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace

void QuietHost()
{
    static NullStreamBuf sink;
    hostemu::host().journal.setKeepRecords(false);
    std::cout.rdbuf(&sink);
}

}  // namespace fuzzsupport
