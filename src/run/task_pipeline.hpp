// TaskPipeline: the order in which the census's tasks are handed to threads, what each waits for,
// and the stop. It knows nothing of what the tasks do: only how many tasks each band has, which
// of them depend on which, and what each format task weighs.
//
// Band b has tile tasks T(b, t), for the tiles [first_tile, first_tile + tiles) of a fixed grid,
// and format tasks F(b, s), one per slice of its rows, which Tasks::cut makes once all of T(b) are
// done (or once band b is set up, if it has no tile), when what the band holds is known: a weight
// per slice (the text it will make). They are handed out in the order
//   T(0) T(1) F(0) T(2) F(1) T(3) F(2) ...
// so band b is formatted, and its output consumed, while band b + 1 is tallied.
// F(b) moves ahead of its place, into T(b + 1), as soon as all of T(b) are done, since T(b + 2)
// waits for it. The format tasks of all bands go out in one sequence, format task g taking slot
// g mod slots of a ring; a consumer beside the pipeline takes the slots' output in the same order
// and releases them (slots_released). A task waits for:
//   T(b, t): T(b - 1, t), the same counters one band earlier (if band b - 1 had tile t), and band
//            b set up; band b reuses band b - 2's storage, so it is set up by the task that
//            finishes the last of F(b - 2) (bands 0 and 1 are set up before any task);
//   F(b, s): all of T(b) and band b's cut, the release of slot g, which format task g - slots held,
//            and room for its weight: the format tasks handed out and not yet released, with it,
//            weigh at most the weight budget, unless there are none. A format task is handed out
//            only once these hold, so it never waits: until then the threads go on with tile tasks.
//            A slow consumer holds the tiles up only once band b + 1's are all handed out, as band
//            b + 2 needs the storage of band b.
// Why nothing deadlocks: every task waits only for tasks handed out before it (T(b - 1, t), F(b - 2)
// and T(b) all precede F(b) and T(b + 1) in the order, even after F moves ahead), and for the
// release of slots, which the consumer makes in sequence order, waiting only for format tasks
// handed out before the one that waits for it; format tasks wait for nothing. So the earliest
// unfinished task can always run.
//
// The stop: the first exception a task throws, or a `stop` from outside (the consumer failing),
// ends the run. No task is handed out after it, every wait wakes, every thread ends, and `run`
// rethrows the first exception. Invariant: once `stopped()` is true it stays true.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace census {

class TaskPipeline {
public:
    enum class Kind { kTile, kFormat };
    struct Task {
        Kind kind = Kind::kTile;
        int band = 0;
        int index = 0;         // the tile's index within the band, or the slice
        int sequence = 0;      // a format task's place in the sequence of all format tasks
        bool retires = false;  // a tile task, once run: no later band needs its tile
    };
    struct BandTasks {
        std::uint32_t first_tile;  // on the fixed grid
        int tiles;
    };

    // What the tasks do. Every call is made without the pipeline's lock; any may throw, which
    // stops the run.
    class Tasks {
    public:
        virtual void prepare(int band) = 0;  // sets band b up in the storage of band b - 2
        // Band b's slices, one weight each, at least one: once all of T(b) are done, or once band
        // b is set up if it has no tile task. Bands may be cut out of order, and one while another
        // is cut.
        virtual std::vector<std::size_t> cut(int band) = 0;
        // One task, its dependencies met, on worker 0 .. threads - 1. For a tile task, true when no
        // later band's task would change its tile: they are then done without being run.
        virtual bool run(const Task& task, int worker) = 0;
        // A tile task done without being run; called under the pipeline's lock, so it must be quick.
        virtual void skipped(const Task& /*task*/) {}
        virtual void stopping() = 0;  // the run stops: may be called from any thread, more than once
        virtual void before_thread_start(int /*helper*/) {}  // before starting helper thread 1, 2, ...
        // Whether `worker` pauses between its tasks. Such a worker's task ends are recorded at
        // once, and it calls pause before it asks for its next task, holding none: it may wait
        // there, since the tasks handed out never wait for one that is not. Any other worker has
        // each task's end recorded together with its next task's hand-out, under one lock.
        virtual bool pauses_between_tasks(int /*worker*/) const { return false; }
        virtual void pause(int /*worker*/) {}

    protected:
        ~Tasks() = default;
    };

    // slots >= 1: the ring's slots, so at most that many format tasks handed out and not released;
    // weight_budget: what those may weigh together, unless there is only one.
    TaskPipeline(std::vector<BandTasks> bands, int slots, std::size_t weight_budget);

    // Runs every task on up to `threads` threads, the calling one among them. A helper thread that
    // cannot be started is done without: the run goes on with those that started. Returns how many
    // threads ran, once all tasks are done; rethrows the first exception after a stop by one.
    int run(Tasks& tasks, int threads);

    // The slots of the sequence's first `count` format tasks are released, for the tasks that
    // follow. From any thread.
    void slots_released(int count);
    // Ends the run from any thread; `error` (may be null) is rethrown by `run` if it is the first.
    void stop(std::exception_ptr error);
    bool stopped() const;

private:
    // Records the end of `task` if `ran`, then hands out the next task into it; false once
    // there is none, or after a stop.
    bool next(Task& task, bool ran, int worker);
    void record_end(const Task& task, std::unique_lock<std::mutex>& lock);
    // Cuts band b, which is set up and whose tile tasks are all done, without the lock.
    void cut(int band, std::unique_lock<std::mutex>& lock);
    void work_loop(int worker);
    bool covered(int band, std::uint32_t tile) const;
    bool format_ready() const;
    bool can_go_on() const;
    Task next_format_task();

    struct Segment {
        Kind kind;
        int band;
    };

    const std::vector<BandTasks> bands_;
    const int slots_;
    const std::size_t weight_budget_;
    std::vector<Segment> order_;  // the hand-out order above, by segment
    Tasks* tasks_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable ready_;  // for the hand-out: can_go_on()
    // Per worker, for its tile task waiting for the band before's. At most one task waits for a
    // tile and is not let go: T(b, t) waits for T(b - 1, t), and T(b + 1, t) is handed out only once
    // band b + 1 is set up, after all of T(b - 1) are done; so the end of a tile wakes only the one
    // worker that waits for it.
    std::vector<std::unique_ptr<std::condition_variable>> tile_finished_;

    std::size_t segment_ = 0;  // the order's position: segment, then index in a tile segment
    int next_index_ = 0;
    int format_band_ = 0;         // first band whose format tasks are not all handed out, and the next
    int next_slice_ = 0;          // slice of it: format tasks go out in order, some ahead of their place
    int next_in_sequence_ = 0;    // that slice's place in the sequence of all bands' slices
    std::vector<int> tile_done_;  // per tile of the grid: the last band that has run it, or -1
    std::vector<char> retired_;   // per tile of the grid: no later band runs it
    // Per tile of the grid: the index, in the next band, of its task done without running, which
    // ends once the running one does; or -1. At most one: the band after waits for this band's end.
    std::vector<int> skipped_after_;
    std::vector<int> tiles_left_;                    // per band
    std::vector<int> slices_left_;                   // per band, once cut
    std::vector<char> prepared_;                     // per band
    std::vector<std::vector<std::size_t>> weights_;  // per band, of its slices once cut (none before)
    std::vector<std::size_t> weight_before_;         // per format task handed out, and one more: the weight before it
    std::size_t cut_slices_ = 0;                     // format tasks of the bands cut
    std::vector<int> tile_waiter_;                   // per tile of the grid: the worker waiting for it, or -1
    // The consumer stores the first and reads the second without the lock (slots_released).
    std::atomic<int> slots_released_{0};    // format tasks of the sequence whose slots are released
    std::atomic<int> hand_out_waiters_{0};  // threads waiting in the hand-out
    bool stopped_ = false;
    std::exception_ptr error_;
};

}  // namespace census
