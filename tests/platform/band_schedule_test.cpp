// The steps of a chain: each member's unit of a step covers the rows that
// the units of that step of later members need, so that a unit may run as
// soon as the units of its step and earlier of the members it waits for are
// done, whatever else runs beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/band_schedule.h"

namespace sw::testing {
namespace {

using detail::BandSchedule;

struct Rows {
  int first, end;
  bool operator==(const Rows&) const = default;
};

struct Case {
  const char* name;
  BandSchedule::Edge edge;
  // Units of members A (earlier) and B (later) of 11 rows in five steps.
  std::vector<Rows> a, b;
};

// A and B cover rows 0 .. 10; in five steps their own shares end at rows
// 3, 5, 7, 9 and 11.
// - Reads: B's row y reads A's rows y .. y + 2, so B's first k rows need A's
//   first k + 2: A ends each step two rows past B.
// - Overwrites: A's row y reads rows y - 1 .. y + 1 of what B writes, so
//   once B has written its first k rows, A must have done its first k + 1.
// - Rewrites: both write one texture; A's shares are ahead of B's already.
const Case kCases[] = {
    {"reads", BandSchedule::Edge::Reads, {{0, 5}, {5, 7}, {7, 9}, {9, 11}, {11, 11}},
     {{0, 3}, {3, 5}, {5, 7}, {7, 9}, {9, 11}}},
    {"overwrites", BandSchedule::Edge::Overwrites, {{0, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 11}},
     {{0, 3}, {3, 5}, {5, 7}, {7, 9}, {9, 11}}},
    {"rewrites", BandSchedule::Edge::Rewrites, {{0, 3}, {3, 5}, {5, 7}, {7, 9}, {9, 11}},
     {{0, 3}, {3, 5}, {5, 7}, {7, 9}, {9, 11}}},
};

void fill(BandSchedule::Edge edge, std::vector<int>* bound) {
  if (!bound) return;
  constexpr int kRows = 11;
  bound->resize(kRows + 1);
  if (edge == BandSchedule::Edge::Reads) {
    // One past the highest row of A that B's first k rows read.
    for (int k = 0; k <= kRows; ++k) (*bound)[k] = std::min(k + 2, kRows);
  } else {
    // The lowest row that A's rows k onwards read; none past the last.
    for (int k = 0; k < kRows; ++k) (*bound)[k] = std::max(k - 1, 0);
    (*bound)[kRows] = BandSchedule::kNoRow;
  }
}

TEST(BandSchedule, EachStepCoversTheRowsLaterMembersNeedAtThatStep) {
  BandSchedule schedule;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One schedule for every case, as a device keeps one across chains.
    schedule.clear();
    const int a = schedule.addMember(0, 11);
    const int b = schedule.addMember(0, 11);
    fill(c.edge, schedule.addEdge(c.edge, a, b));
    schedule.plan(5);
    ASSERT_EQ(schedule.steps(), 5);
    EXPECT_TRUE(schedule.waitsFor(a).empty());
    EXPECT_EQ(schedule.waitsFor(b), std::vector<int>{a});
    for (int step = 0; step < 5; ++step) {
      SCOPED_TRACE(step);
      const BandSchedule::Unit& unitA = schedule.unit(a, step);
      const BandSchedule::Unit& unitB = schedule.unit(b, step);
      EXPECT_EQ((Rows{unitA.first, unitA.end}), c.a[step]);
      EXPECT_EQ((Rows{unitB.first, unitB.end}), c.b[step]);
      EXPECT_EQ(unitA.member, a);
      EXPECT_EQ(unitB.step, step);
    }
  }
}

TEST(BandSchedule, AMemberWaitsOnceForEachEarlierOneWhateverTheEdges) {
  BandSchedule schedule;
  const int a = schedule.addMember(0, 11);
  const int b = schedule.addMember(0, 11);
  const int c = schedule.addMember(0, 11);
  fill(BandSchedule::Edge::Reads, schedule.addEdge(BandSchedule::Edge::Reads, a, c));
  fill(BandSchedule::Edge::Overwrites, schedule.addEdge(BandSchedule::Edge::Overwrites, a, c));
  fill(BandSchedule::Edge::Reads, schedule.addEdge(BandSchedule::Edge::Reads, b, c));
  schedule.plan(5);
  EXPECT_TRUE(schedule.waitsFor(b).empty()) << "b reads nothing of a";
  EXPECT_EQ(schedule.waitsFor(c), (std::vector<int>{a, b}));
  // c's rows 0 .. 2 need a's and b's rows up to 4, and the overwrite a's up to 3.
  EXPECT_EQ(schedule.unit(a, 0).end, 5);
  EXPECT_EQ(schedule.unit(b, 0).end, 5);
  EXPECT_EQ(schedule.unit(c, 0).end, 3);
}

} // namespace
} // namespace sw::testing
