#include "metrics/exposition/gathered_encoding.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "metrics/exposition/encoding_tuning.h"
#include "metrics/exposition/proto_text_format.h"
#include "metrics/exposition/table_encoding.h"
#include "metrics/exposition/text_buffer.h"
#include "metrics/exposition/text_format.h"
#include "metrics/exposition/wire_format.h"
#include "platform/base/free_list.h"

namespace mailtally::metrics {
namespace {

// A family of records, or one chunk of a table family's rows.
struct Piece {
  std::size_t family = 0;
  std::size_t chunk = 0;
  RenderedTable* table = nullptr;  // null for records
  bool lastOfFamily = true;
};

// Where one piece is formatted; reused by a later piece once its bytes have gone out.
struct Slot {
  TextBuffer text;
  std::string bytes;
  std::string_view view;
};

// Slots kept between responses: a table chunk's buffer is large, and every response would
// otherwise fault its buffers in afresh. Fewer are kept than one response uses, and no large
// ones (encoding_tuning.h).
using encoding_tuning::kLargestKeptBuffer;

FreeList<Slot>& keptSlots() {
  static FreeList<Slot> slots(0);
  return slots;
}

class ReusedSlots {
 public:
  explicit ReusedSlots(std::size_t count) {
    keptSlots().raiseCapacity(count / encoding_tuning::kBuffersPerKeptBuffer);
    slots_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto kept = keptSlots().take();
      slots_.push_back(kept ? *std::move(kept) : Slot());
    }
  }
  ReusedSlots(const ReusedSlots&) = delete;
  ReusedSlots& operator=(const ReusedSlots&) = delete;
  ~ReusedSlots() {
    for (Slot& slot : slots_) {
      if (slot.text.capacity() <= kLargestKeptBuffer &&
          slot.bytes.capacity() <= kLargestKeptBuffer) {
        slot.view = {};
        keptSlots().give(std::move(slot));
      }
    }
  }
  Slot& operator[](std::size_t i) { return slots_[i]; }

 private:
  std::vector<Slot> slots_;
};

Status formatRecords(Slot& slot, const MetricFamily& family, ExpositionFormat format) {
  if (format == ExpositionFormat::text) {
    slot.text.clear();
    Status formatted = appendTextFamily(slot.text, family);
    slot.view = slot.text.view();  // sent also after a content error
    return formatted;
  }
  slot.bytes.clear();
  if (format == ExpositionFormat::protoDelimited) {
    if (Status encoded = appendDelimitedFamily(slot.bytes, family); !encoded) {
      slot.view = {};
      return encoded;
    }
  } else {
    appendProtoTextFamily(slot.bytes, family, isCompactProtoText(format));
  }
  slot.view = slot.bytes;
  return {};
}

Status formatPiece(Slot& slot, const Piece& piece, const std::vector<GatheredFamily>& families,
                   ExpositionFormat format) {
  try {
    const GatheredFamily& family = families[piece.family];
    if (piece.table == nullptr) {
      return formatRecords(slot, *family.records(), format);
    }
    slot.text.clear();
    Status formatted = appendTableChunk(slot.text, *family.table(), *piece.table, piece.chunk);
    slot.view = formatted ? slot.text.view() : std::string_view();
    return formatted;
  } catch (const std::exception& e) {
    slot.view = {};
    return Error(std::string("cannot format metrics: ") + e.what());
  }
}

// The pieces in output order, and the rendering each table family shares with the others of
// its table.
class PiecePlan {
 public:
  PiecePlan(const std::vector<GatheredFamily>& families, ExpositionFormat format) {
    // A row's rendering holds its value record's field, so families of one table share it only
    // when their records are of one kind.
    std::map<std::pair<const TableRows*, ValueKind>, std::size_t> tableOf;
    for (std::size_t f = 0; f < families.size(); ++f) {
      const TableFamily* family = families[f].table();
      if (family == nullptr) {
        pieces_.push_back(Piece{f, 0, nullptr, true});
        continue;
      }
      auto [entry, created] =
          tableOf.try_emplace({family->rows.get(), family->valueKind}, tables_.size());
      if (created) {
        tables_.push_back(
            {std::make_unique<RenderedTable>(family->rows, format, family->valueKind), 0});
      }
      Table& table = tables_[entry->second];
      ++table.familiesLeft;
      for (std::size_t k = 0; k < table.rendered->chunkCount(); ++k) {
        pieces_.push_back(Piece{f, k, table.rendered.get(), k + 1 == table.rendered->chunkCount()});
      }
      familyTable_.emplace(f, entry->second);
    }
  }

  const std::vector<Piece>& pieces() const { return pieces_; }

  // The family's last piece has gone out: its table's rendering goes with the table's last.
  void familyWritten(std::size_t family) {
    if (const auto found = familyTable_.find(family); found != familyTable_.end()) {
      Table& table = tables_[found->second];
      if (--table.familiesLeft == 0) {
        table.rendered.reset();
      }
    }
  }

 private:
  struct Table {
    std::unique_ptr<RenderedTable> rendered;
    std::size_t familiesLeft = 0;
  };
  std::vector<Piece> pieces_;
  std::vector<Table> tables_;
  std::unordered_map<std::size_t, std::size_t> familyTable_;
};

}  // namespace

Status encodeGathered(std::vector<GatheredFamily>& families, ByteWriter& destination,
                      ExpositionFormat format, EncodingOptions options) {
  PiecePlan plan(families, format);
  const std::vector<Piece>& pieces = plan.pieces();
  if (pieces.empty()) {
    return destination.settle();
  }
  const std::size_t workers = options.pool ? options.pool->computeThreadCount() : 1;
  // Not std::clamp: a single piece is fewer than the fewest ahead.
  const std::size_t ahead =
      std::min(std::max(options.piecesAhead ? options.piecesAhead
                                            : encoding_tuning::kPiecesAheadPerWorker * workers,
                        encoding_tuning::kFewestPiecesAhead),
               pieces.size());
  // The slots outlive the group, whose tasks write into them.
  ReusedSlots slots(ahead);
  std::vector<Status> inlineResults(ahead);
  std::vector<tasks::TaskResult<Status>> results(ahead);
  std::atomic<bool> stopped{false};
  std::optional<tasks::TaskGroup> group;
  if (options.pool) {
    group.emplace(*options.pool);
  }
  const auto taskFor = [&](std::size_t j) {
    return [&, j, slot = &slots[j % ahead]] {
      if (stopped.load(std::memory_order_relaxed)) {
        return Status();
      }
      return formatPiece(*slot, pieces[j], families, format);
    };
  };
  const auto start = [&](std::size_t j) {
    if (group) {
      results[j % ahead] = group->submit(taskFor(j));
    } else {
      inlineResults[j % ahead] = taskFor(j)();
    }
  };
  const auto result = [&](std::size_t i) {
    return group ? results[i % ahead].get() : std::move(inlineResults[i % ahead]);
  };

  const auto ready = [&](std::size_t j) { return !group || results[j % ahead].ready(); };

  std::size_t started = 0;
  if (group) {
    // The first pieces all at once: the first byte waits for the first of them.
    std::vector<decltype(taskFor(0))> first;
    for (; started < ahead; ++started) {
      first.push_back(taskFor(started));
    }
    auto submitted = group->submitEach(std::move(first));
    std::move(submitted.begin(), submitted.end(), results.begin());
  } else {
    for (; started < ahead; ++started) {
      start(started);
    }
  }
  // A send takes only a share of the slots, so that the others are formatted meanwhile.
  const std::size_t largestBatch =
      std::max<std::size_t>(1, ahead / encoding_tuning::kPiecesAheadPerSend);
  Status outcome;
  std::vector<std::string_view> batch;
  std::size_t next = 0;
  while (next < pieces.size() && outcome) {
    // The next piece and every one after it that is formatted already go out in one send:
    // a send per piece would cost a hand-over to the connection's thread each.
    batch.clear();
    const std::size_t first = next;
    do {
      const Status formatted = result(next);
      if (const std::string_view bytes = slots[next % ahead].view; !bytes.empty()) {
        batch.push_back(bytes);
      }
      if (pieces[next].lastOfFamily) {
        families[pieces[next].family].release();
        plan.familyWritten(pieces[next].family);
      }
      ++next;
      if (!formatted) {
        outcome = formatted;  // what was formatted of it goes out first
        break;
      }
    } while (next < started && next - first < largestBatch && ready(next));
    // Waits for the send before, whose pieces' slots are then free for later pieces.
    if (!batch.empty()) {
      if (Status written = destination.writeLater(batch); !written) {
        outcome = outcome ? written : outcome;
        break;
      }
    }
    // The pieces before this send have gone: their slots take the next pieces.
    for (; started < pieces.size() && started < first + ahead; ++started) {
      start(started);
    }
  }
  stopped = true;
  const Status settled = destination.settle();
  return outcome ? settled : outcome;
}

}  // namespace mailtally::metrics
