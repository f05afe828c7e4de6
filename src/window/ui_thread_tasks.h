#pragma once

#include <QEvent>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define SORAFUDA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SORAFUDA_THREAD_SANITIZER 1
#endif
#endif

#ifdef SORAFUDA_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace sorafuda {

// The one way another thread hands the UI thread work: each task runs on the UI
// thread once its event loop is free, those of one thread in the order posted,
// and those still waiting when this object is destroyed are dropped unrun. Lives
// on the UI thread; post() is callable from any thread.
//
// A task travels in an event of ours through Qt's queue, whose lock and atomic
// counts ThreadSanitizer cannot see in a library not built with it. So the
// poster's side of the hand-over is marked just before Qt takes the event, and
// the UI thread's as the event arrives and again as it is destroyed, on the
// event's own address: what the poster did before posting (the event and the
// task included) happens before the task runs or is dropped, and nothing the
// poster does after is ordered by it, so a race across the hand-over is still
// reported. The task is made before the mark and destroyed with its event on the
// UI thread, so no part of it is touched by the poster after. Without
// ThreadSanitizer the marks are empty.
class UiThreadTasks : public QObject {
  public:
    template <typename Task>
    void post(Task task) {
        QEvent* event = new PostedTask<Task>(std::move(task));
        handed_over(event);
        post_event(event);
    }

  protected:
    bool event(QEvent* event) override;

  private:
    class Posted : public QEvent {
      public:
        Posted();
        virtual void run() = 0;
    };

    template <typename Task>
    class PostedTask final : public Posted {
      public:
        explicit PostedTask(Task task) : task_(std::move(task)) {}
        // Also when it never ran: the task is destroyed after the UI thread has
        // taken the poster's side over.
        ~PostedTask() override { taken_over(this); }
        PostedTask(const PostedTask&) = delete;
        PostedTask& operator=(const PostedTask&) = delete;

        void run() override { task_(); }

      private:
        Task task_;
    };

    static void handed_over([[maybe_unused]] QEvent* event) {
#ifdef SORAFUDA_THREAD_SANITIZER
        __tsan_release(event);
#endif
    }

    static void taken_over([[maybe_unused]] QEvent* event) {
#ifdef SORAFUDA_THREAD_SANITIZER
        __tsan_acquire(event);
#endif
    }

    void post_event(QEvent* event);
};

}  // namespace sorafuda
