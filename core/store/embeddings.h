// The stored form of embedding vectors (raw little-endian 32-bit floats, no
// header) and the cosine similarity used to compare them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/util/error.h"

namespace quorvane::store {

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> vector);

// Fails with "embedding blob length {} is not a multiple of 4".
Result<std::vector<float>> blob_to_embedding(std::span<const std::uint8_t> bytes);

// Cosine in double precision; 0 when `a` is empty, the lengths differ or a norm is 0.
double cosine_similarity(std::span<const float> a, std::span<const float> b);

}  // namespace quorvane::store
