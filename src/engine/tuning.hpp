// Tuning: the constants that cut the census's work into tiles, bands and slices, and choose how
// each tile runs. Each comes with its reason and its limits.
//
// None of them changes the output, which depends on bound, threshold and rows alone: they change
// time and memory only, and the tests run the engine under many other values. The measurements
// behind the chosen values are in doc/tuning.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace census::tuning {

// Tiles. A tile's counters, widened to a byte each beside their packed half bytes, take 1.5 bytes
// a counter; a tile of L2 / 2 counters (a power of two) fills three quarters of L2 and leaves the
// rest to the row filters and the lines of table and bitmap in flight. Past L2 every pair misses.
inline constexpr long kBytesOfL2PerCounter = 2;
inline constexpr std::uint32_t kDefaultTileCounters = 1u << 19;  // for a 1 MiB L2
// The L2 sizes a tile follows: those of the machines the census runs on, 512 KiB to 2 MiB a core.
// One step too large costs little, two cost more, one too small costs more still: a size that is
// unknown or below the range is taken as its smallest, and a larger one as its largest.
inline constexpr long kSmallestL2 = 512L * 1024;
inline constexpr long kLargestL2 = 2048L * 1024;

// Bands. Every band loads each of its tiles from the table and stores it back once, so taller
// bands cost less per pair; but a band's bitmap costs bound / 8 bytes a row, two bands of them
// are held, and the table's window spans the keys of two bands (tally_table.hpp). So a band is as
// tall as its load and store stay small beside its walks, and no taller: at the default bound
// 2048 rows take 2 x 25 MB of bitmap.
inline constexpr int kBandRows = 2048;

// The text a formatting task makes, about: a band's rows are cut into slices of this much, from
// the reports each row (or block of held reports) holds, counted once the band's tiles are done.
// Enough to amortise handing the task out and writing it, small enough that the ring's slots hold
// little and a band splits into many more tasks than threads; a slice that only counts has no
// text, and a band counted is one slice. The text of one row, or of one block, is the least a
// slice holds.
inline constexpr std::size_t kSliceBytes = std::size_t{256} << 10;

// Where the bands have no bitmap (large bounds, kBitmapBudget), a band costs no memory by its
// height but its held reports, and far taller bands pay off: every band loads and stores each of
// its tiles once, and at bound 8,388,607 bands of kBandRows streamed the table 4,096 times. Taller
// bands up to this height took ever less CPU in the same peak memory (doc/tuning.md); a tile's
// list of rows (20 bytes a row) and a band's row filters (136 bytes a row) grow with it. The
// public entry takes it where two bands of kBandRows would not have room for their bitmaps.
inline constexpr int kHeldBandRows = 32768;

// Held as pairs, a band's reports wait until its text is made, and the first rows hold by far the
// most: at the largest bound, threshold 1, rows 1 to 2048 hold 165 million reports, more than all
// the rest of the first 40,000 rows. So there the first band is kFirstHeldBandRows tall and each
// next one twice the one before, up to the bands' height: a band's held pairs stay a few times
// those of its first rows. It pays where nothing is held too: a tile is closed only when a band
// begins, and most tiles can be closed after the first few thousand rows, which one tall first
// band would walk to its end (doc/tuning.md).
inline constexpr int kFirstHeldBandRows = 16;

// Rows of a block of held reports in a band of full height: a band's reports wait in blocks,
// each sorted on its own, and slices are cut at blocks. Few enough rows that a block's text is a
// slice's or less in most bands; each block costs a list even when empty (524,288 of them at the
// largest bound). A shorter band has as many blocks, of fewer rows (one at least). A band that is
// only counted needs no order, and blocks of kCountedBlockRows, the most a held report's packing
// allows, take fewer lists.
inline constexpr int kHeldBlockRows = 16;
inline constexpr int kCountedBlockRows = 512;

// Slices of text handed out to format and not yet written, at most, and the bytes of text they
// may make together (by the cut's estimate, which is the most their lines can take): the ring the
// formatters fill and the writer empties. While it is full the threads tally instead, until the
// band after next needs the storage of the band whose text waits. In the dense early bands the
// text comes faster than one writer writes it, so the ring must hold enough slices that the
// threads seldom wait for it; but each slot keeps the pages of its recent slices
// (ordered_writer.cpp), so at the default bound the slots, not the bytes, set the text's peak
// memory, and fewer slots take less. Large bounds have far larger blocks of text in their first
// rows, and there the byte bound sets the peak.
inline constexpr int kTextSlots = 56;
inline constexpr std::size_t kTextBytes = std::size_t{48} << 20;

// Reports a tile lists before it marks them in the band's bitmap: enough for the marks of many rows
// to overlap their misses on the bitmap, few enough that the lists stay small. A tile of an early
// band can bring nearly all its counters (kBytesOfL2PerCounter of L2 each) to the threshold, and
// listed whole, its reports would take 4 bytes a counter in every thread.
inline constexpr std::uint32_t kReportsHeld = 16384;

// The two bands' report bitmaps may take this much; past it (bounds above about 130,000 at the
// band height above) reports are held as pairs instead. A bitmap costs bound / 8 bytes a row, a
// held pair 4: at the default bound a row has about 800 reports among 100,000 j, so the bitmap is
// the smaller; at 10^6 a row has about 190, and the pairs are far smaller.
inline constexpr std::size_t kBitmapBudget = std::size_t{64} << 20;

// A tile that the band's pairs (i, j) meet fewer than once per kSparseRatio counters is bumped in
// place on the packed table: widening and narrowing it streams all its counters through the cache,
// while a pair bumped in place costs one miss on the packed table, prefetched. The ratio is where
// the two cost the same.
inline constexpr std::uint64_t kSparseRatio = 64;

// A tile is closed when it has at most one live key per kCandidatesPerClosing of the band's
// candidates: closing a key costs some eleven steps of the Stern-Brocot walk, and a band walked on
// a nearly closed tile is mostly wasted. Lower, more keys are closed than the walks they save.
inline constexpr std::uint64_t kCandidatesPerClosing = 32;

// ... and only while at most 1 / kMaxLiveShare of its counters are live. That bounds the list of
// them, and the time one closing takes: a closing must not outlast a band, or it holds the next
// bands up.
inline constexpr std::uint32_t kMaxLiveShare = 16;

// A tile that the band meets in fewer columns j than it has rows is walked column by column, the
// band's rows i of each column in one walk, instead of row by row: at high keys a row meets a tile
// in a few j and a column in many i, and a walk's set-up and its last, partial batch cost as much
// as some twenty candidates. Columns' filters are made for the j of quotients of at least
// kColumnQuotient (where a column's walk is at least twice a row's), at most kMaxColumnFilters of
// them: 8.5 MiB, and at the default bound the filters reach j = 50,000.
inline constexpr int kColumnQuotient = 2;
inline constexpr int kMaxColumnFilters = 1 << 16;

// The tally histogram (histogram_tile.hpp). Its tiles hold 4-byte exact counters, half as many as
// the census's tile: as many bytes as L2. Every line that meets a tile costs a set-up and a
// partial last group of candidates, so larger tiles cost less per pair, until their counters no
// longer fit in L2 (doc/tuning.md).
inline constexpr std::uint32_t kHistogramCountersPerCensusCounter = 2;
// Tiles whose counters are held at once, in each of the two groups in flight: enough tasks a band
// for every thread, and each band's filters, made once, serve them all; more hold more memory
// (2 x 16 MiB for a 1 MiB L2) for no less CPU.
inline constexpr int kHistogramGroupTiles = 16;
// A worker's own histogram holds the tallies below this, 8 bytes each: every tally of the default
// bound and nearly every one of 10^6. Larger tallies, those of the keys near 1 at the largest
// bounds, go to one histogram the workers share under a lock, as large as the largest tally: one
// per worker would take threads times that, up to 64 MiB each.
inline constexpr std::uint32_t kHistogramWorkerTallies = 1u << 16;

// The stack of each thread the census starts (the workers beside the calling thread, and the
// writer): fixed, and small, so that a run's threads cost little memory or address space however
// many it starts. Its deepest use (the staged text and the radix sort's counters, a tile's batch
// of candidates, an exception unwinding) is under 32 KiB: every test passes on stacks of that
// size and fails on 24 KiB (doc/tuning.md); this leaves eight times that. The guard page below a
// stack catches a thread that would pass it.
inline constexpr std::size_t kThreadStack = std::size_t{256} << 10;

}  // namespace census::tuning
