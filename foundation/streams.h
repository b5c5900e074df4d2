// streams: the byte-stream interface the text routines read from and write to,
// and the growable memory stream used as scratch space and fast path.
//
// Invariants:
// - 0 <= Position(); a position past Size() is allowed and a write there
//   extends the stream (the gap reads as zero bytes).
// - Read returns the number of bytes actually read (0 at or past the end);
//   Write returns the number written and advances the position by it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int64_t Read(void* buf, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buf, std::int64_t count) = 0;
  virtual std::int64_t Size() const = 0;
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t pos) = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}

  std::int64_t Read(void* buf, std::int64_t count) override {
    const std::int64_t avail = std::max<std::int64_t>(0, Size() - pos_);
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, avail);
    if (n > 0) std::memcpy(buf, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  std::int64_t Write(const void* buf, std::int64_t count) override {
    if (count <= 0) return 0;
    if (pos_ + count > Size()) data_.resize(static_cast<std::size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buf, static_cast<std::size_t>(count));
    pos_ += count;
    return count;
  }
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override { data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size))); }
  std::int64_t Position() const override { return pos_; }
  void SetPosition(std::int64_t pos) override { pos_ = std::max<std::int64_t>(0, pos); }

  std::uint8_t* Memory() { return data_.data(); }
  const std::uint8_t* Memory() const { return data_.data(); }
  const std::vector<std::uint8_t>& Bytes() const { return data_; }
  void Clear() { data_.clear(); pos_ = 0; }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t pos_ = 0;
};

}  // namespace kv
