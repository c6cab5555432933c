// Test helper: collects the log events emitted while alive.
#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/util/log.h"

namespace quorvane::test {

// Collects every log event (each level, whatever the filter) from creation to
// destruction. The capture is process-wide: one LogCapture at a time. Events
// may arrive from any thread; read them once the code under test is done.
class LogCapture {
 public:
  LogCapture() {
    log::set_capture([this](const log::CapturedEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    });
  }
  ~LogCapture() { log::set_capture(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every event so far, in order.
  std::vector<log::CapturedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The warnings so far, in order.
  std::vector<log::CapturedEvent> warnings() const {
    std::vector<log::CapturedEvent> out;
    for (auto& e : events()) {
      if (e.level == log::Level::kWarn) out.push_back(std::move(e));
    }
    return out;
  }
  // The events so far that have exactly this message, in order.
  std::vector<log::CapturedEvent> with_message(std::string_view message) const {
    std::vector<log::CapturedEvent> out;
    for (auto& e : events()) {
      if (e.message == message) out.push_back(std::move(e));
    }
    return out;
  }
  // How many events so far have exactly this message.
  std::size_t count(std::string_view message) const { return with_message(message).size(); }

 private:
  mutable std::mutex mu_;
  std::vector<log::CapturedEvent> events_;
};

}  // namespace quorvane::test
