// keep_room: sizes a growable buffer (std::vector, std::string) for a known
// number of appends to come.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace quorvane {

// Gives `v` room for `room` more elements beyond its size, in one move: no
// more than that and an eighth (growth by doubling can leave buffers up to
// half empty), no less. Leaves `v` alone when its capacity is already so.
template <class Buffer>
void keep_room(Buffer& v, std::size_t room) {
  const std::size_t want = v.size() + room;
  if (v.capacity() >= want && v.capacity() <= want + v.size() / 8) return;
  Buffer t;
  t.reserve(want);
  if constexpr (std::is_same_v<Buffer, std::string>) {
    t.append(v);  // a copy of the bytes (insert() of a range goes byte by byte)
  } else {
    t.insert(t.end(), v.begin(), v.end());
  }
  v.swap(t);
}

}  // namespace quorvane
