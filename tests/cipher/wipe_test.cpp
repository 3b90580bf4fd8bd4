// Password material must not stay behind in freed memory. This program
// replaces the global allocation functions: every block freed while a test
// watches is searched for the watched bytes before it is given back.
#include <malloc.h>

// The replacements below pair malloc with free on purpose; seeing both
// inlined, the compiler would take every delete here for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/secret.h"
#include "test_support.h"

namespace {

struct Watch {
  std::atomic<bool> on{false};
  std::atomic<int> found{0};
  unsigned char needle[2][64] = {};
  std::size_t size[2] = {0, 0};
} g_watch;

void Inspect(const void* p, std::size_t n) {
  if (p == nullptr || !g_watch.on.load()) return;
  for (int k = 0; k < 2; ++k) {
    if (g_watch.size[k] != 0 && ::memmem(p, n, g_watch.needle[k], g_watch.size[k]) != nullptr) {
      g_watch.found.fetch_add(1);
    }
  }
}

// Watches for the bytes at a and at b in freed blocks; the caller keeps
// them outside the heap, or alive until StopWatching.
void Watch2(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  g_watch.size[0] = a_size;
  g_watch.size[1] = b_size;
  std::memcpy(g_watch.needle[0], a, a_size);
  std::memcpy(g_watch.needle[1], b, b_size);
  g_watch.found = 0;
  g_watch.on = true;
}

int StopWatching() {
  g_watch.on = false;
  return g_watch.found.load();
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
  Inspect(p, p ? ::malloc_usable_size(p) : 0);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  Inspect(p, p ? ::malloc_usable_size(p) : 0);
  std::free(p);
}
void operator delete(void* p, std::size_t n) noexcept {
  Inspect(p, n);
  std::free(p);
}
void operator delete[](void* p, std::size_t n) noexcept {
  Inspect(p, n);
  std::free(p);
}

namespace lumenwick::cipher {
namespace {

using namespace testing;

// "QzX#kW": code page values 81 122 88 35 107 87. The transforms keep them
// as a row of 32-bit values, and per character the value with the one of
// its mirror (81 then 87 for the first).
TEST(Wipe, TransformsLeaveNoCodePageValuesOfThePassword) {
  const std::u16string password = u"QzX#kW";
  const std::vector<std::uint8_t> plain(1001, 0x5A);
  const Keys keys = DeriveKeys(password);
  const std::int32_t codes[] = {81, 122, 88, 35, 107, 87};
  const std::int32_t with_mirror[] = {81, 87};
  Watch2(codes, sizeof codes, with_mirror, sizeof with_mirror);
  const std::vector<std::uint8_t> file = Encrypt(plain, password, keys);
  const DecryptResult back = Decrypt(file, password, keys);
  EXPECT_EQ(StopWatching(), 0);
  ASSERT_EQ(back.status, DecryptStatus::kOk);
  EXPECT_EQ(back.plain, plain);
}

TEST(Secret, KeepsContentAcrossGrowth) {
  Secret<char16_t> s;
  std::u16string want;
  for (int k = 0; k < 1000; ++k) {
    s.push_back(static_cast<char16_t>(k));
    want.push_back(static_cast<char16_t>(k));
  }
  EXPECT_EQ(std::u16string(s.view()), want);
  s.Clear();
  EXPECT_TRUE(s.empty());
}

TEST(Wipe, SecretLeavesNothingWhenItGrowsAndIsCleared) {
  const std::string text = "correct horse battery staple";
  const char16_t wide_text[] = u"correct hors";
  Watch2(text.data(), 12, wide_text, 12 * sizeof(char16_t));
  {
    Secret<char> narrow;
    Secret<char16_t> wide;
    for (int k = 0; k < 300; ++k) {  // several growths
      narrow.push_back(text[k % text.size()]);
      wide.push_back(static_cast<char16_t>(text[k % text.size()]));
    }
    EXPECT_EQ(narrow.view().substr(0, text.size()), text);
    narrow.Clear();
  }
  EXPECT_EQ(StopWatching(), 0);
}

TEST(Wipe, WipedVectorLeavesNothingWhenItGrowsAndDies) {
  const std::int32_t values[] = {91, 92, 93, 94};
  Watch2(values, sizeof values, values, sizeof values);
  {
    WipedVector<std::int32_t> v;
    for (int k = 0; k < 1000; ++k) v.push_back(91 + k % 4);
  }
  EXPECT_EQ(StopWatching(), 0);
}

}  // namespace
}  // namespace lumenwick::cipher
