#include "lib/request_slots.h"

#include <algorithm>

namespace velumora::lib {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLogGap = std::chrono::seconds(1);

std::string describe(const server::Request& request) {
  // The query is left out: it can carry tokens.
  const std::string& target = request.target();
  return request.method() + " " + target.substr(0, target.find('?'));
}

}  // namespace

RequestSlots::RequestSlots() : RequestSlots(server::ServerLimits{}) {}

RequestSlots::RequestSlots(const server::ServerLimits& limits)
    : slots_(std::max<size_t>(limits.request_slots, 1)),
      proxy_slots_(std::max<size_t>(limits.proxy_slots, 1)),
      body_wait_slots_(std::max<size_t>(limits.body_wait_slots, 1)),
      stall_window_(limits.stall_window),
      pressed_stall_window_(std::min(limits.pressed_stall_window, limits.stall_window)) {}

void RequestSlots::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return taken_ < slots_; });
  ++taken_;
}

void RequestSlots::release_acquired() {
  {
    std::lock_guard lock(mutex_);
    --taken_;
  }
  changed_.notify_all();
}

void RequestSlots::release(uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    const auto it = running_.find(ticket);
    if (it == running_.end()) return;
    if (it->second.cut) --cuts_pending_;
    if (it->second.proxied) --proxied_taken_;
    if (it->second.body_to_come) --body_taken_;
    running_.erase(it);
    --taken_;
  }
  changed_.notify_all();
}

size_t RequestSlots::in_flight() {
  std::lock_guard lock(mutex_);
  return taken_;
}

void RequestSlots::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return taken_ == 0; });
}

size_t RequestSlots::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

size_t RequestSlots::stalled() {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(running_.begin(), running_.end(), [&](const auto& entry) {
    const Clock::duration stalled = entry.second.watch.stalled_for();
    return stalled > Clock::duration::zero() && stalled >= stall_window_;
  }));
}

uint64_t RequestSlots::cuts() {
  std::lock_guard lock(mutex_);
  return cuts_;
}

void RequestSlots::set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

void RequestSlots::enqueue(server::Request request, bool proxied) {
  std::string what = describe(request);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // `request` is dropped outside the lock
    waiting_.push_back(Waiting{std::move(request), proxied, std::move(what), Clock::now()});
  }
  changed_.notify_all();
}

void RequestSlots::close() {
  std::deque<Waiting> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);
  }
  changed_.notify_all();
}

RequestSlots::Choice RequestSlots::choose() {
  Choice choice;
  std::optional<size_t> first_to_come;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    const Waiting& candidate = waiting_[i];
    // A request whose body its peer still holds back would take a slot only
    // to wait on that peer: requests ready to be served go first.
    const bool arrived = candidate.request.arrived();
    ++(arrived ? choice.arrived : choice.body_to_come);
    if (arrived && !choice.oldest_arrived) choice.oldest_arrived = candidate.since;
    if (candidate.proxied && proxied_taken_ >= proxy_slots_) {
      if (arrived) choice.proxied_arrived_blocked = true;
      continue;
    }
    if (arrived) {
      if (!choice.next_arrived) {
        choice.next = i;
        choice.next_arrived = true;
      }
    } else if (!first_to_come && body_taken_ < body_wait_slots_) {
      first_to_come = i;
    }
  }
  if (!choice.next) choice.next = first_to_come;
  return choice;
}

Clock::duration RequestSlots::cut_one(bool proxied_only, Clock::duration window, std::string& log_line) {
  // A request not waiting on its peer now may start to at any moment: look
  // again well within a window.
  Clock::duration soonest = window / 8;
  Running* longest = nullptr;
  Clock::duration longest_for{};
  for (auto& [ticket, running] : running_) {
    if (running.cut || (proxied_only && !running.proxied)) continue;
    const Clock::duration stalled = running.watch.stalled_for();
    if (stalled > Clock::duration::zero() && stalled >= window) {
      if (longest == nullptr || stalled > longest_for) {
        longest = &running;
        longest_for = stalled;
      }
    } else if (stalled > Clock::duration::zero()) {
      soonest = std::min(soonest, window - stalled);
    }
  }
  if (longest == nullptr) return std::max<Clock::duration>(soonest, std::chrono::milliseconds(1));
  // A request done already gives its slot back at once: no cut needed.
  longest->cut = true;
  ++cuts_pending_;
  if (longest->watch.cut()) note_cut(*longest, longest_for, log_line);
  return Clock::duration::zero();
}

void RequestSlots::note_cut(const Running& running, Clock::duration stalled, std::string& log_line) {
  ++cuts_;
  const auto now = Clock::now();
  if (logged_at_ && now - *logged_at_ < kLogGap) {
    ++unlogged_cuts_;
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stalled).count();
  log_line = "request cut to free its slot: " + running.what + ", its peer stalled it " + std::to_string(ms) + " ms";
  if (unlogged_cuts_ > 0) log_line += " (" + std::to_string(unlogged_cuts_) + " more cut since the last line)";
  // What held the slots meanwhile, for whoever wonders why a request waited.
  const auto on_program = std::count_if(running_.begin(), running_.end(), [](const auto& entry) {
    return entry.second.watch.waiting_on_program();
  });
  log_line += "; slots " + std::to_string(taken_) + " taken, " + std::to_string(on_program) +
              " waiting on the program, " + std::to_string(waiting_.size()) + " requests waiting";
  logged_at_ = now;
  unlogged_cuts_ = 0;
}

void RequestSlots::log(const std::string& line) {
  if (log_) log_(line);
}

std::optional<RequestSlots::Admitted> RequestSlots::next_admitted() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return std::nullopt;
    if (waiting_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Choice choice = choose();
    if (choice.next && taken_ < slots_) {
      Waiting chosen = std::move(waiting_[*choice.next]);
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(*choice.next));
      const uint64_t ticket = next_ticket_++;
      const bool body_to_come = !choice.next_arrived;
      running_.emplace(ticket,
                       Running{chosen.request.watch(), chosen.proxied, body_to_come, false, std::move(chosen.what)});
      ++taken_;
      if (chosen.proxied) ++proxied_taken_;
      if (body_to_come) ++body_taken_;
      return Admitted{std::move(chosen.request), ticket};
    }
    // A request that has arrived waits while every slot (or, for a call of
    // the remote service, every one of theirs) is taken: a request held up
    // by its peer makes room, one per such waiting request. Requests whose
    // bodies have yet to come wait for a slot to come free.
    Clock::duration look_again = stall_window_ / 8;
    // Whose body has yet to come may arrive at any moment.
    if (choice.body_to_come > 0) look_again = std::min<Clock::duration>(look_again, std::chrono::milliseconds(50));
    const bool blocked_on_slots = choice.next && choice.next_arrived;
    const bool blocked_on_share = !blocked_on_slots && choice.proxied_arrived_blocked;
    if ((blocked_on_slots || blocked_on_share) && cuts_pending_ < choice.arrived) {
      // The first of them in line has waited long: the window shrinks.
      const auto now = Clock::now();
      const bool pressed = choice.oldest_arrived && now - *choice.oldest_arrived >= pressed_stall_window_;
      Clock::duration window = pressed ? pressed_stall_window_ : stall_window_;
      if (!pressed && choice.oldest_arrived) {
        look_again = std::min(look_again, pressed_stall_window_ - (now - *choice.oldest_arrived));
      }
      std::string line;
      const Clock::duration due = cut_one(blocked_on_share, window, line);
      if (!line.empty()) {
        lock.unlock();
        log(line);
        lock.lock();
      }
      if (due == Clock::duration::zero()) continue;
      look_again = std::min(look_again, due);
    }
    changed_.wait_for(lock, std::max<Clock::duration>(look_again, std::chrono::milliseconds(1)));
  }
}

}  // namespace velumora::lib
