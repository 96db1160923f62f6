// Loads that stop otherwise than at a missing line or a line that is not an
// amount: the read failing or running out of memory, and a very long first
// line under a real address-space limit. No save may then write over the
// balances that were never read.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "money/Book.h"
#include "platform/posix/OsCalls.h"
#include "support/Rows.h"
#include "support/TestSupport.h"

namespace {

using money::Book;
using platform::EConvertError;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::ScratchDir;
using testsupport::WriteFile;

const std::string kFile = money::kBalanceFileName;

// What a save does after a load that failed otherwise than at a missing line
// or a conversion: the stored balances were never read, so it must refuse.
void ExpectEverySaveRefused(Book& b, const std::string& stored) {
    b.cash = 1;
    b.bank = 2;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(money::SaveBook(b), money::EUnreadBalance);
    }
    EXPECT_EQ(ReadFile(kFile), stored) << "a save wrote over balances it never read";
}

// The read of the file failing in ways other than a bad line.
struct ReadFailure {
    const char* name;
    ssize_t (*read)(int fd, void* buffer, size_t count);
    bool outOfMemory;  // else EReadError
};

class LoadStoppedByTheRead : public ::testing::TestWithParam<ReadFailure> {
protected:
    ~LoadStoppedByTheRead() override { platform::os::Current() = platform::os::System(); }
};

TEST_P(LoadStoppedByTheRead, LeavesTheBalancesUnread) {
    const std::string stored = "100\r\n250\r\nrad tre\r\n";
    ScratchDir dir;
    WriteFile(kFile, stored);
    platform::os::Current().read = GetParam().read;
    Book b;
    if (GetParam().outOfMemory) {
        EXPECT_THROW(money::LoadBook(b), std::bad_alloc);
    } else {
        EXPECT_THROW(money::LoadBook(b), platform::EReadError);
    }
    platform::os::Current() = platform::os::System();
    EXPECT_EQ(b.unreadLine, 1);
    ExpectEverySaveRefused(b, stored);
}

const ReadFailure kReadFailures[] = {
    {"ReadFails",
     [](int, void*, size_t) -> ssize_t {
         errno = EIO;
         return -1;
     },
     false},
    {"ReadRunsOutOfMemory", [](int, void*, size_t) -> ssize_t { throw std::bad_alloc(); }, true},
};

INSTANTIATE_TABLE(BalanceFile, LoadStoppedByTheRead, kReadFailures);

#if defined(__SANITIZE_ADDRESS__)
#define TOVLEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVLEK_ADDRESS_SANITIZER 1
#endif
#endif

// A first line of 64 MiB, under a real address-space limit: the room the
// process has beyond what it already uses, as a multiple of the line.
struct LongLineRoom {
    const char* name;
    double lines;          // room for this many copies of the line
    bool convertError;     // the load gets as far as the conversion error
};

class LongFirstLine : public ::testing::TestWithParam<LongLineRoom> {};

std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Reads the line and fails at its conversion within twice the line's size
// (the file's bytes, and the message that holds the line); with room for
// less than the message, runs out of memory. Either way no save writes.
TEST_P(LongFirstLine, IsReadWithinTwiceItsSizeAndNeverLost) {
#ifdef TOVLEK_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
    constexpr std::size_t kLine = std::size_t{64} << 20;
    const std::string suffix = "\r\n250\r\n";
    ScratchDir dir;
    {
        std::string stored(kLine, 'x');
        stored += suffix;
        WriteFile(kFile, stored);
    }
    const LongLineRoom room = GetParam();
    const int code = RunInChild([&] {
        const std::uint64_t inUse = AddressSpaceInUse();
        if (inUse == 0) return 10;
        const auto limit = static_cast<rlim_t>(inUse + room.lines * kLine);
        const rlimit as{limit, limit};
        if (::setrlimit(RLIMIT_AS, &as) != 0) return 11;
        Book b;
        try {
            money::LoadBook(b);
            return 12;
        } catch (const EConvertError& e) {
            if (!room.convertError) return 13;
            const std::string_view after = "' is not a valid integer value";
            const std::string_view m = e.Message;
            if (m.size() != 1 + kLine + after.size() || m.front() != '\'' ||
                m.substr(1 + kLine) != after ||
                !std::all_of(m.begin() + 1, m.begin() + 1 + kLine, [](char c) { return c == 'x'; })) {
                return 14;
            }
        } catch (const std::bad_alloc&) {
            if (room.convertError) return 15;
        }
        b.cash = 1;
        try {
            money::SaveBook(b);
            return 17;
        } catch (const money::EUnreadBalance&) {
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "10-11 setting the limit, 12 no error, 13 a conversion error within too "
                          "little room, 14 its message, 15 out of memory with room enough, 17 "
                          "saved over the unread balances";
    const std::string now = ReadFile(kFile);
    EXPECT_EQ(now.size(), kLine + suffix.size());
    EXPECT_TRUE(now.size() > kLine && now.substr(kLine) == suffix &&
                std::all_of(now.begin(), now.begin() + kLine, [](char c) { return c == 'x'; }))
        << "the file changed";
}

const LongLineRoom kLongLineRooms[] = {
    {"RoomForTheLineAlone", 1.5, false},
    {"RoomForTheLineAndItsMessage", 2.5, true},
};

INSTANTIATE_TABLE(BalanceFile, LongFirstLine, kLongLineRooms);

}  // namespace
