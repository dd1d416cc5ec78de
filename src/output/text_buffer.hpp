// TextBuffer: the growable byte buffer that a slice of text is formatted into and the writer
// writes from, one per slot of the writer's ring.
//
// Its storage is kept across uses, in its own mapping of address space on small pages: growing it
// copies the text to a mapping twice as large, and `trim` gives pages back to the system at once
// (memory freed to the allocator would stay with the thread's arena, out of reach of the others).
// Changing the mappings stalls every thread's page faults, so the first mapping holds most slices'
// text and the buffer keeps its size once grown. Invariant: view() is the bytes committed since
// the last clear(), in order.
#pragma once

#include <cstddef>
#include <string_view>

namespace census {

class TextBuffer {
public:
    // A cache line, the unit of a streaming store.
    static constexpr std::size_t kLine = 64;

    TextBuffer() = default;
    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer& operator=(TextBuffer&& other) noexcept;
    ~TextBuffer() { release(); }

    void clear() { used_ = 0; }
    // Gives back the room past `keep` bytes (at least the text) once more than twice that is in use.
    void trim(std::size_t keep);
    std::string_view view() const { return {bytes_, used_}; }
    // Room for at least `extra` more bytes at the end; `commit` then records how many were written.
    // Throws std::bad_alloc when the room cannot be had.
    char* reserve(std::size_t extra);
    void commit(const char* new_end) { used_ = static_cast<std::size_t>(new_end - bytes_); }
    // Appends [begin, end), whole 64-byte lines of the buffer by streaming stores (they bypass the
    // cache, and are ordered before later stores only by a store fence).
    void append_streamed(const char* begin, const char* end);

private:
    void release();  // gives the mapping back; the buffer is empty

    char* bytes_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t touched_ = 0;  // room handed out since the last trim: no page past it holds memory
    std::size_t used_ = 0;
};

}  // namespace census
