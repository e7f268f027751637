#include "platform/band_schedule.h"

#include <algorithm>

namespace sw::detail {

void BandSchedule::clear() {
  memberCount_ = 0;
  linkCount_ = 0;
  steps_ = 0;
}

int BandSchedule::addMember(int first, int end) {
  if (memberCount_ == members_.size()) members_.emplace_back();
  Member& member = members_[memberCount_];
  member.first = first;
  member.end = end;
  member.earlier.clear();
  return static_cast<int>(memberCount_++);
}

std::vector<int>* BandSchedule::addEdge(Edge kind, int earlier, int later) {
  if (linkCount_ == links_.size()) links_.emplace_back();
  Link& link = links_[linkCount_++];
  link.kind = kind;
  link.earlier = earlier;
  link.later = later;
  link.bound.clear();
  std::vector<int>& waits = members_[later].earlier;
  if (std::find(waits.begin(), waits.end(), earlier) == waits.end()) waits.push_back(earlier);
  return kind == Edge::Rewrites ? nullptr : &link.bound;
}

int BandSchedule::required(const Link& link, int later) const {
  const Member& from = members_[link.earlier];
  const Member& to = members_[link.later];
  int need = from.first;
  switch (link.kind) {
    case Edge::Reads:
      need = link.bound[later - to.first];
      break;
    case Edge::Overwrites:
      // Rows up to later - 1 are written; every earlier row that reads one
      // of them must be done: the first k whose rows from k on read none.
      if (later > to.first) {
        const auto at = std::upper_bound(link.bound.begin(), link.bound.end(), later - 1);
        need = from.first + static_cast<int>(at - link.bound.begin());
      }
      break;
    case Edge::Rewrites:
      if (later > to.first) need = later;
      break;
  }
  return std::clamp(need, from.first, from.end);
}

void BandSchedule::plan(int steps) {
  steps_ = std::max(steps, 1);
  const int count = members();
  progress_.resize(memberCount_);
  previous_.resize(memberCount_);
  planned_.resize(static_cast<std::size_t>(steps_) * memberCount_);
  for (int m = 0; m < count; ++m) progress_[m] = previous_[m] = members_[m].first;
  for (int step = 1; step <= steps_; ++step) {
    // Every member covers its share of rows, then earlier members go as far
    // as later ones need. Links come in rising order of their later member,
    // so walking them backwards settles a member's progress before the
    // links that start from it.
    for (int m = 0; m < count; ++m) {
      const Member& member = members_[m];
      const long rows = member.end - member.first;
      const int share = member.first + static_cast<int>((rows * step + steps_ - 1) / steps_);
      progress_[m] = std::max(progress_[m], share);
    }
    for (std::size_t l = linkCount_; l-- > 0;) {
      const Link& link = links_[l];
      progress_[link.earlier] = std::max(progress_[link.earlier], required(link, progress_[link.later]));
    }
    for (int m = 0; m < count; ++m) {
      planned_[static_cast<std::size_t>(step - 1) * memberCount_ + m] = {m, step - 1, previous_[m], progress_[m]};
      previous_[m] = progress_[m];
    }
  }
}

} // namespace sw::detail
