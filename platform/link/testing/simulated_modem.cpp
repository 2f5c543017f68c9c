// The simulated modem.
#include "platform/link/testing/simulated_modem.h"

#include <algorithm>
#include <cctype>

#include "platform/core/machine.h"

namespace pc::link {

namespace {

// Clock ticks per BIOS tick. Reply delays are counted in these units, and each Heard stamp is the
// clock's time divided by this value.
constexpr uint64_t kBiosTick = 65536;
// The gap is measured from the last byte written while on line: the first "+" must come at least
// kGuardTicks * kBiosTick clock ticks after it.
constexpr uint64_t kGuardTicks = 18;  // the silence before an escape
// Once a command line holds this many bytes, further bytes are dropped, but the carriage return
// still issues what was kept.
constexpr size_t kLineMax = 255;
// Spacing of the wake-ups scheduled for the busy polls after a command-mode write.
constexpr uint64_t kPollStep = ms_to_ticks(1);

// Uppercases byte by byte. The cast to unsigned char keeps bytes above 127 valid input for
// toupper.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// By default, any line starting "AT" and the escape both answer OK one BIOS tick later. `on`
// writes under the same keys, so a script can replace these entries.
SimulatedModem::SimulatedModem(Clock& clock, SerialOps line, int busy_polls)
    : clock_(clock), line_(line), busy_polls_(busy_polls) {
  script_["AT"] = {{1, "OK"}};
  script_["+++"] = {{1, "OK"}};
}

// Every entry casts ctx back to this modem, so the modem must outlive every copy of the table.
SerialOps SimulatedModem::ops() {
  SerialOps ops;
  ops.ctx = this;
  ops.open = [](void* c, int port, int speed) {
    auto* m = static_cast<SimulatedModem*>(c);
    std::lock_guard lock(m->mutex_);
    // The line's handle is remembered. Write and read refuse any other handle (-1 and 0), and
    // after close the handle is -1, which the h >= 0 test also refuses.
    m->handle_ = m->line_.open(m->line_.ctx, port, speed);
    // A fresh open always starts in command mode, whatever the modem was before.
    m->online_ = false;
    return m->handle_;
  };
  ops.set_speed = [](void* c, int h, int speed) {
    auto* m = static_cast<SimulatedModem*>(c);
    // Speed changes go straight to the line in either mode, without taking the lock.
    return m->line_.set_speed(m->line_.ctx, h, speed);
  };
  ops.write = [](void* c, int h, const uint8_t* data, int count) {
    auto* m = static_cast<SimulatedModem*>(c);
    return h == m->handle_ && h >= 0 ? m->write(data, count) : -1;
  };
  ops.read = [](void* c, int h, uint8_t* buffer, int max) {
    auto* m = static_cast<SimulatedModem*>(c);
    return h == m->handle_ && h >= 0 ? m->read(buffer, max) : 0;
  };
  ops.busy = [](void* c, int h) {
    auto* m = static_cast<SimulatedModem*>(c);
    std::lock_guard lock(m->mutex_);
    // Settling first lets a connect reply that has fallen due switch the answer over to the line's
    // own busy state.
    m->settle();
    if (m->online_) return m->line_.busy(m->line_.ctx, h);
    // In command mode the port reports busy until busy_polls_ polls have each taken one, or until
    // busy_until_ passes. With busy_polls 1, the first poll after a write returns 1 and the next
    // returns 0.
    if (m->busy_left_ == 0 || m->clock_.now() >= m->busy_until_) return 0;
    --m->busy_left_;
    return 1;
  };
  ops.close = [](void* c, int h) {
    auto* m = static_cast<SimulatedModem*>(c);
    std::lock_guard lock(m->mutex_);
    m->handle_ = -1;
    m->online_ = false;
    return m->line_.close(m->line_.ctx, h);
  };
  return ops;
}

void SimulatedModem::on(const std::string& prefix, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  script_[upper(prefix)] = std::move(replies);
}

void SimulatedModem::later(int delay, std::string text, bool connect) {
  std::lock_guard lock(mutex_);
  queue({{delay, std::move(text), connect}});
}

bool SimulatedModem::online() const {
  std::lock_guard lock(mutex_);
  return online_;
}

// Delays accumulate from now. Replies {1,"OK"},{2,"CONNECT"} fall due at now + 65536 and now + 3 *
// 65536, and a negative delay counts as 0. The stable sort merges these replies with earlier ones
// by due time, keeping queue order among equal times.
void SimulatedModem::queue(const std::vector<Reply>& replies) {
  uint64_t due = clock_.now();
  for (const Reply& r : replies) {
    due += uint64_t(std::max(r.delay, 0)) * kBiosTick;
    pending_.push_back({due, "\r\n" + r.text + "\r\n", r.connect});
    clock_.schedule(due);  // a wake-up, so a waiting program sees the reply when it falls due
  }
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.due < b.due; });
}

void SimulatedModem::settle() {
  // pending_ is kept sorted by due time, so the first reply that is not yet due ends the scan.
  while (!pending_.empty() && pending_.front().due <= clock_.now()) {
    const Pending& p = pending_.front();
    output_.insert(output_.end(), p.bytes.begin(), p.bytes.end());
    if (p.connect) {
      online_ = true;
      // The guard silence before an escape counts from the moment of connecting.
      last_write_ = clock_.now();
    }
    pending_.pop_front();
  }
}

void SimulatedModem::command(const std::string& line, bool log) {
  const std::string cmd = upper(line);
  // The escape passes log = false because each of its "+" bytes has already been logged as it
  // arrived.
  if (log) heard_.push_back({clock_.now() / kBiosTick, line});
  // ATH goes off line before, and whatever, its scripted replies.
  if (cmd.rfind("ATH", 0) == 0) online_ = false;
  const std::vector<Reply>* best = nullptr;
  size_t best_len = 0;
  // The longest matching prefix wins: for "ATDT5", a script entry "ATD" beats "AT". If no prefix
  // matches, nothing is queued.
  for (const auto& [prefix, replies] : script_)
    if (cmd.rfind(prefix, 0) == 0 && (best == nullptr || prefix.size() > best_len)) {
      best = &replies;
      best_len = prefix.size();
    }
  if (best) queue(*best);
}

int SimulatedModem::write(const uint8_t* data, int count) {
  std::lock_guard lock(mutex_);
  settle();
  if (Machine* m = Machine::current_or_null()) m->progress();
  const uint64_t now = clock_.now();
  std::string through;  // bytes for the line, handed over in one write
  for (int i = 0; i < count; ++i) {
    const uint8_t b = data[i];
    if (online_) {
      // While on line, a "+" opens an escape only after the guard silence; once one is held, the
      // next pluses count at any pace. Held pluses are not passed to the line.
      if (b == '+' && (pluses_ > 0 || now - last_write_ >= kGuardTicks * kBiosTick)) {
        heard_.push_back({now / kBiosTick, "+"});
        if (++pluses_ == 3) {
          pluses_ = 0;
          online_ = false;
          command("+++", false);
        }
      } else {
        // Any other byte releases the one or two held pluses to the line ahead of it. Pluses still
        // held when the call ends stay held for the next write.
        through.append(size_t(pluses_), '+');
        pluses_ = 0;
        through += char(b);
      }
      // Every on-line byte, plus or not, restarts the guard silence.
      last_write_ = now;
      continue;
    }
    // New wake-ups are scheduled only once the previous busy window is over. Each command-mode
    // byte renews the window to busy_polls_ polls within busy_polls_ milliseconds.
    if (busy_left_ == 0 || now >= busy_until_)
      for (int k = 1; k <= busy_polls_; ++k) clock_.schedule(now + uint64_t(k) * kPollStep);
    busy_left_ = busy_polls_;
    busy_until_ = now + uint64_t(busy_polls_) * kPollStep;
    // A lone carriage return issues nothing.
    if (b == '\r') {
      if (!line_buffer_.empty()) command(line_buffer_, true);
      line_buffer_.clear();
    } else if (b == '+' && line_buffer_.find_first_not_of('+') == std::string::npos) {
      heard_.push_back({now / kBiosTick, "+"});
      line_buffer_ += '+';
      if (line_buffer_ == "+++") {
        command("+++", false);
        line_buffer_.clear();
      }
    } else if (b != '\n' && line_buffer_.size() < kLineMax) {
      line_buffer_ += char(b);
    }
  }
  // The program is always told that all count bytes were taken.
  if (!through.empty())
    line_.write(line_.ctx, handle_, reinterpret_cast<const uint8_t*>(through.data()), int(through.size()));
  return count;
}

int SimulatedModem::read(uint8_t* buffer, int max) {
  std::lock_guard lock(mutex_);
  settle();
  // Queued modem text is read before any line data. In command mode, with nothing queued, a read
  // gives 0.
  if (output_.empty()) return online_ ? line_.read(line_.ctx, handle_, buffer, max) : 0;
  // The count is capped by kSerialReadMax as well as by the caller's max.
  const int n = std::min({max, kSerialReadMax, int(output_.size())});
  for (int i = 0; i < n; ++i) {
    buffer[i] = output_.front();
    output_.pop_front();
  }
  if (Machine* m = Machine::current_or_null()) m->progress();
  return std::max(n, 0);
}

}  // namespace pc::link
