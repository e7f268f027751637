// The order in which a chain of draws and copies runs band by band: each
// member advances through its rows a step at a time, and a step of one
// member waits only for the rows of earlier members it needs, so that rows
// one member writes are still in cache when the next one reads them.
//
// A member writes rows first <= y < end of its target. Progress p means its
// rows first .. p - 1 are done. An edge ties a later member's progress to an
// earlier one's:
// - Reads: the later member reads the earlier one's target. bound[k] is one
//   past the highest row the later member's first k rows read.
// - Overwrites: the later member writes a texture the earlier one reads.
//   bound[k] is the lowest row that the earlier member's rows first + k ..
//   end - 1 read (kNoRow when none does), so the earlier member must have
//   passed every row that reads below what the later one has written.
// - Rewrites: both write one texture; the later one writes a row only after
//   the earlier one has.
#pragma once

#include <climits>
#include <cstddef>
#include <vector>

namespace sw::detail {

class BandSchedule {
 public:
  static constexpr int kNoRow = INT_MAX;
  enum class Edge { Reads, Overwrites, Rewrites };

  struct Unit {
    int member = 0;
    int step = 0;
    int first = 0; // rows first <= y < end of the member
    int end = 0;
  };

  void clear();
  int addMember(int first, int end);
  // An edge from `later` to `earlier`, added in rising order of `later`;
  // the bound to fill, of later's (Reads) or earlier's (Overwrites) rows + 1
  // entries, or null for Rewrites.
  std::vector<int>* addEdge(Edge kind, int earlier, int later);

  // Splits every member into `steps` units. A unit of step s may run once
  // the units of steps up to s of the members waitsFor() names are done, in
  // any order and beside any other unit that may run.
  void plan(int steps);

  int members() const { return static_cast<int>(memberCount_); }
  int steps() const { return steps_; }
  const Unit& unit(int member, int step) const { return planned_[static_cast<std::size_t>(step) * memberCount_ + member]; }
  // The members whose units of a step a member's unit of that step waits for.
  const std::vector<int>& waitsFor(int member) const { return members_[member].earlier; }

 private:
  struct Member {
    int first = 0;
    int end = 0;
    std::vector<int> earlier;
  };
  struct Link {
    Edge kind = Edge::Reads;
    int earlier = 0;
    int later = 0;
    std::vector<int> bound;
  };

  // What the later member's progress `later` asks of the earlier member's.
  int required(const Link& link, int later) const;

  // Kept across chains with their vectors, so that steady chains allocate
  // nothing; only the first memberCount_ and linkCount_ entries are in use.
  std::vector<Member> members_;
  std::size_t memberCount_ = 0;
  std::vector<Link> links_;
  std::size_t linkCount_ = 0;
  std::vector<int> progress_;
  std::vector<int> previous_;
  std::vector<Unit> planned_; // step by step, member by member
  int steps_ = 0;
};

} // namespace sw::detail
