// Values worked out from what stays the same from frame to frame (sizes,
// constants, a quad's vertices), kept from the last few requests so that
// steady frames find them instead of working them out again. The least
// recently asked-for entry makes room for a new key; an entry whose filling
// fails, or runs out of memory midway, counts as empty.
#pragma once

namespace sw {

template <typename Key, typename Value, int kEntries>
class KeptValues {
 public:
  // The value kept for `key`, else the one build(value) fills, returning
  // false if it could not; null then. Valid until kEntries - 1 other keys
  // are asked for.
  template <typename Build>
  const Value* of(const Key& key, Build build) {
    Entry* oldest = &entries_[0];
    for (Entry& entry : entries_) {
      if (entry.used != 0 && entry.key == key) {
        entry.used = ++clock_;
        return &entry.value;
      }
      if (entry.used < oldest->used) oldest = &entry;
    }
    oldest->used = 0;
    oldest->key = key;
    if (!build(oldest->value)) return nullptr;
    oldest->used = ++clock_;
    return &oldest->value;
  }

 private:
  struct Entry {
    unsigned used = 0; // 0: empty
    Key key{};
    Value value{};
  };
  Entry entries_[kEntries];
  unsigned clock_ = 0;
};

} // namespace sw
