// Test helper: places bytes so that they end exactly at the end of a
// readable page followed by an inaccessible one, so that any read past the
// last byte faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

class GuardedText {
public:
    explicit GuardedText(std::string_view bytes) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        base_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, page_, PROT_NONE);
        data_ = base_ + page_ - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedText() { munmap(base_, 2 * page_); }
    GuardedText(const GuardedText &) = delete;
    GuardedText &operator=(const GuardedText &) = delete;
    char *data() const { return data_; }

private:
    size_t page_ = 0;
    char *base_ = nullptr;
    char *data_ = nullptr;
};
