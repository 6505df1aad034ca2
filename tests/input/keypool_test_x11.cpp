// Which spare keycode each character gets, and which binding gives way.

#include <gtest/gtest.h>

#include <vector>

#include "input/keypool_x11.h"

namespace tovana::input::x11 {
namespace {

std::vector<KeyRow> spare(std::vector<int> keycodes) {
  std::vector<KeyRow> rows;
  for (int k : keycodes) rows.push_back({k, {0, 0}});
  return rows;
}

std::vector<int> keycodesOf(const std::vector<KeyPool::Change>& changes) {
  std::vector<int> out;
  for (const KeyPool::Change& c : changes) out.push_back(c.keycode);
  return out;
}

TEST(KeyPool, BindingsLastAndGiveWayLeastRecentlyUsedFirst) {
  KeyPool pool(spare({200, 100, 150}));
  EXPECT_EQ(pool.capacity(), 3u);
  // Free keycodes first, in keycode order; a keysym bound already is reused.
  const unsigned long ab[] = {'A', 'B', 'A'};
  EXPECT_EQ(keycodesOf(pool.bind(ab)), (std::vector<int>{100, 150}));
  EXPECT_TRUE(pool.bind(ab).empty());
  EXPECT_EQ(pool.find('A'), 100);
  EXPECT_EQ(pool.find('Z'), 0);
  const unsigned long c[] = {'C'};
  EXPECT_EQ(keycodesOf(pool.bind(c)), (std::vector<int>{200}));
  // Full: B was used longest ago (A was found since), so D takes its keycode.
  const unsigned long d[] = {'D'};
  EXPECT_EQ(keycodesOf(pool.bind(d)), (std::vector<int>{150}));
  EXPECT_EQ(pool.find('B'), 0);
  // A set never takes a keycode from one of its own keysyms, even the oldest.
  pool.find('C');
  pool.find('D');
  const unsigned long aE[] = {'A', 'E'};
  EXPECT_EQ(keycodesOf(pool.bind(aE)), (std::vector<int>{200}));
  EXPECT_EQ(pool.find('A'), 100);
  EXPECT_EQ(pool.find('C'), 0);
  // More keysyms than keycodes: the rest stay unbound for the caller's next stretch.
  const unsigned long many[] = {'1', '2', '3', '4'};
  EXPECT_EQ(pool.bind(many).size(), 3u);
  EXPECT_EQ(pool.find('4'), 0);
}

TEST(KeyPool, ReleaseGivesBackTheRowsTheKeycodesHadBefore) {
  std::vector<KeyRow> rows = {{9, {0xff1b}}, {120, {0, 0, 0}}};
  KeyPool pool(rows);
  const unsigned long x[] = {0x10065e5};
  pool.bind(x);
  ASSERT_EQ(pool.bindings().size(), 1u);
  EXPECT_EQ(pool.bindings()[0].keycode, 9);
  EXPECT_EQ(*pool.original(9), rows[0]);
  EXPECT_EQ(pool.original(10), nullptr);
  EXPECT_EQ(pool.release(), (std::vector<KeyRow>{rows[0]}));
  EXPECT_TRUE(pool.bindings().empty());
  EXPECT_TRUE(pool.release().empty());
  EXPECT_EQ(pool.find(0x10065e5), 0);
}

}  // namespace
}  // namespace tovana::input::x11
