/*
 * Checks the file tables built into the program: paths in strictly ascending order, which also
 * rules out duplicates, and an exact, case-sensitive lookup in which a backslash counts as a
 * slash.
 */
#include <gtest/gtest.h>

#include "base/embedded_store.h"

namespace qv {
namespace {

TEST(EmbeddedStore, StoresAreSortedAndLookupIsExact) {
  for (EmbeddedStore s : {embedded_store_assets(), embedded_store_catalog(), embedded_store_formulas(),
                          embedded_store_hardware(), embedded_store_examples(), embedded_store_fonts()}) {
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(s.path_at(i - 1), s.path_at(i));
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_TRUE(s.find(s.path_at(i)).has_value()) << s.path_at(i);
  }
  EmbeddedStore fonts = embedded_store_fonts();
  auto math = fonts.find("noto/NotoSansMath-Regular.ttf");
  ASSERT_TRUE(math.has_value());
  EXPECT_GT(math->size(), 100000u);
  // Equal pointers show that both spellings reach the same stored bytes.
  EXPECT_EQ(fonts.find("noto\\NotoSansMath-Regular.ttf")->data(), math->data());
  EXPECT_FALSE(fonts.find("Noto/NotoSansMath-Regular.ttf"));
  EXPECT_FALSE(fonts.find(" noto/NotoSansMath-Regular.ttf"));
  EXPECT_FALSE(fonts.find("noto"));
  EXPECT_FALSE(fonts.find(""));
}

}  // namespace
}  // namespace qv
