// A Forth system and VM for the kit's tests, with the output captured.
#pragma once

#include "lib/libforth/forth.h"
#include "lib/libstand/stand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace forth = ldr::forth;

class forth_kit : public testing::Test {
  protected:
    void SetUp() override {
        if (!heap_set_) {
            ldr::set_heap(arena_, arena_ + sizeof arena_);
            heap_set_ = true;
        }
        make(10000);
    }

    // A fresh system with the given dictionary and host words.
    void make(std::size_t cells, void (*platform)(forth::system &, void *) = nullptr,
              void *context = nullptr) {
        forth::system_info info{cells, capture, &out, platform, context};
        sys = forth::create_system(info);
        ASSERT_NE(sys, nullptr);
        v = forth::create_vm(*sys);
        ASSERT_NE(v, nullptr);
    }

    forth::cell run(const char *text) { return forth::exec(*v, text); }

    // Output since the last call.
    std::string output() {
        std::string text = out;
        out.clear();
        return text;
    }

    // The parameter stack, bottom first.
    std::vector<forth::cell> stack() const {
        std::vector<forth::cell> items;
        for (forth::cell i = forth::stack_depth(*v) - 1; i >= 0; i--)
            items.push_back(forth::fetch(*v, static_cast<int>(i)));
        return items;
    }

    static void capture(void *context, const char *text, std::size_t length) {
        static_cast<std::string *>(context)->append(text, length);
    }

    forth::system *sys = nullptr;
    forth::vm *v = nullptr;
    std::string out;

  private:
    // One heap for the process: systems are never freed, as in the loader.
    alignas(16) static inline char arena_[64 << 20];
    static inline bool heap_set_ = false;
};
