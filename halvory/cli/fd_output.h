// Standard output as a stream that remembers why a write failed: a long output fails in the
// middle, long before the last flush, and the reason must reach the message.
#pragma once

#include <streambuf>
#include <vector>

namespace halvory::cli {

class FdOutput : public std::streambuf {
 public:
  explicit FdOutput(int fd);
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  // The errno of the first failed write, 0 while none failed.
  [[nodiscard]] int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

}  // namespace halvory::cli
