/*
 * Writes PNG files on background threads while a semaphore bounds the jobs queued or being
 * written. submit pairs each job with a promise, sends it down a channel and returns a shared
 * future that a worker fulfils after publish_png. A PublishingScope becomes the current one of its
 * thread and gathers those futures, to be waited on by path or taken together.
 */
#include "skarvel/products/png_publisher.hpp"

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "base/threads/channel.hpp"
#include "skarvel/products/timed_render.hpp"

namespace skarvel::products {

namespace {

using Published = std::expected<void, render::RenderError>;

struct Job {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::promise<Published> done;
};

thread_local PublishingScope* t_scope = nullptr;

PublishOutcome ready(Published r) {
  std::promise<Published> p;
  p.set_value(std::move(r));
  return p.get_future().share();
}

}  // namespace

struct PngPublisher::State {
  explicit State(std::size_t room) : room(static_cast<std::ptrdiff_t>(room)) {}
  std::counting_semaphore<> room;
  base::Sender<Job> jobs;
  // The threads take turns at waiting on the one queue.
  std::mutex receiving;
  base::Receiver<Job> queue;
  // Declared last, so the threads are joined before the queue and mutex they use are destroyed.
  std::vector<std::jthread> threads;

  void work() {
    for (;;) {
      std::expected<Job, base::RecvError> job = std::unexpected(base::RecvError::Disconnected);
      {
        // The lock is dropped before the write, so receiving takes turns but writing runs in
        // parallel.
        std::lock_guard lock(receiving);
        job = queue.recv();
      }
      // Every sender gone and the queue drained: nothing more comes.
      if (!job) return;
      Published r;
      // An exception becomes an error result, so the worker lives on and the promise is still
      // fulfilled.
      try {
        r = publish_png(job->path, job->bytes);
      } catch (const std::exception& e) {
        r = std::unexpected(render::RenderError{render::WriteFile{job->path.string(), e.what()}});
      } catch (...) {
        r = std::unexpected(render::RenderError{render::WriteFile{job->path.string(), "unknown failure"}});
      }
      // The bytes are freed and the room given back before the result is set, so a caller woken by
      // it does not find its own job still counted.
      job->bytes = {};
      room.release();
      job->done.set_value(std::move(r));
    }
  }
};

PngPublisher::PngPublisher(std::size_t threads, std::size_t max_pending)
    : state_(std::make_unique<State>(std::max<std::size_t>(max_pending, 1))) {
  auto [tx, rx] = base::channel<Job>();
  state_->jobs = std::move(tx);
  state_->queue = std::move(rx);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    try {
      state_->threads.emplace_back([s = state_.get()] { s->work(); });
    } catch (const std::system_error&) {
      // Fewer threads serve as well, only slower; none cannot serve at all.
      if (state_->threads.empty()) throw;
      break;
    }
  }
}

PngPublisher::~PngPublisher() {
  // Must come before the join: while a sender exists, idle workers stay blocked in recv.
  state_->jobs.reset();
  state_->threads.clear();  // each thread finishes what is queued, then is joined
}

PublishOutcome PngPublisher::submit(std::filesystem::path path, std::vector<std::uint8_t> bytes) {
  std::promise<Published> done;
  PublishOutcome out = done.get_future().share();
  // Blocks the caller while max_pending jobs are unfinished.
  state_->room.acquire();
  const std::string shown = path.string();
  if (!state_->jobs.send(Job{std::move(path), std::move(bytes), std::move(done)})) {
    state_->room.release();
    return ready(std::unexpected(render::RenderError{render::WriteFile{shown, "the PNG publisher has stopped"}}));
  }
  return out;
}

// Scopes nest: the destructor restores the outer one, so they must end in reverse order on the
// thread that made them.
PublishingScope::PublishingScope(PngPublisher& publisher) : publisher_(publisher), outer_(t_scope) { t_scope = this; }

PublishingScope::~PublishingScope() { t_scope = outer_; }

PublishingScope* PublishingScope::current() { return t_scope; }

void PublishingScope::hand_over(std::filesystem::path path, std::vector<std::uint8_t> bytes) {
  // paths_ and outcomes_ run in parallel by index; settle relies on that.
  paths_.push_back(path);
  outcomes_.push_back(publisher_.submit(std::move(path), std::move(bytes)));
}

std::vector<PublishOutcome> PublishingScope::take() {
  paths_.clear();
  return std::exchange(outcomes_, {});
}

// A path that was never handed over, or was already taken, counts as success at once.
std::expected<void, render::RenderError> PublishingScope::settle(const std::filesystem::path& path) const {
  std::vector<PublishOutcome> under;
  for (std::size_t i = 0; i < outcomes_.size(); ++i)
    if (paths_[i] == path) under.push_back(outcomes_[i]);
  return wait_published(under);
}

std::expected<void, render::RenderError> wait_published(std::span<const PublishOutcome> outcomes) {
  std::expected<void, render::RenderError> first;
  for (const PublishOutcome& o : outcomes) {
    const Published& r = o.get();
    // Keeps the first error but goes on, so every outcome has finished on return.
    if (!r && first) first = r;
  }
  return first;
}

}  // namespace skarvel::products
