// The kept linear taps of the grid plans: whatever sets were asked for
// before, a set's taps are those the device's rule gives its positions.
#include <gtest/gtest.h>

#include <vector>

#include "effect/kernels_frame.h"

namespace {

void expectTaps(const sw::LinearTaps* taps, const std::vector<double>& positions, int n) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const sw::LinearTaps expected = sw::linearTaps(positions[i], n, D3DTADDRESS_CLAMP);
    EXPECT_EQ(taps[i].first, expected.first) << i;
    EXPECT_EQ(taps[i].second, expected.second) << i;
    EXPECT_EQ(taps[i].weight, expected.weight) << i;
  }
}

TEST(TapMemo, GivesEachSetTheTapsOfItsOwnPositions) {
  fx::kernels::TapMemo memo;
  // Texel centres of a 7-texel axis, where every weight is 0, then the same
  // positions with the middle one moved to a weight of 0.3.
  std::vector<double> centres(7);
  for (int i = 0; i < 7; ++i) centres[i] = (i + 0.5) / 7;
  std::vector<double> moved = centres;
  moved[3] += 0.3 / 7;
  const auto ask = [&](const std::vector<double>& positions, int n) {
    return memo.of(static_cast<int>(positions.size()), n, [&](int i) { return positions[i]; });
  };

  expectTaps(ask(centres, 7), centres, 7);
  const sw::LinearTaps* movedTaps = ask(moved, 7);
  expectTaps(movedTaps, moved, 7);
  EXPECT_NE(movedTaps[3].weight, 0.0f);
  // The same positions on another axis length, and a shorter run of them.
  expectTaps(ask(centres, 9), centres, 9);
  const std::vector<double> firstFive(centres.begin(), centres.begin() + 5);
  expectTaps(ask(firstFive, 7), firstFive, 7);

  // More sets than are kept, each held while the next is asked for, then
  // the first ones again.
  std::vector<std::vector<double>> sets;
  for (int s = 0; s < 20; ++s) {
    std::vector<double> positions(5);
    for (int i = 0; i < 5; ++i) positions[i] = (i + 0.25 * s) / 5;
    sets.push_back(positions);
  }
  const sw::LinearTaps* previous = nullptr;
  for (int round = 0; round < 2; ++round)
    for (int s = 0; s < 20; ++s) {
      SCOPED_TRACE(s);
      const sw::LinearTaps* taps = ask(sets[s], 5);
      expectTaps(taps, sets[s], 5);
      if (previous) expectTaps(previous, sets[(s + 19) % 20], 5);
      previous = taps;
    }
}

} // namespace
