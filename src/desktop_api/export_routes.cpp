/*
 * Runs the export writer's ops: handle_export finds the op by name in kExportOps, refuses a wrong
 * method, and passes an OpInput with the registry, save folders, query, declared length, body
 * reader and pool. Each op checks its query values before touching the body. It then reads the
 * body whole under its own limit, streams it, or hands it on, and calls into the registry. Any
 * failure comes back as an ExportError, and success is a small JSON reply, mostly {"ok": true}.
 */
#include "desktop_api/export_routes.h"

#include "desktop_api/export_params.h"
#include "export/assembly.h"
#include "export/band.h"
#include "export/color_table.h"
#include "export/copy.h"
#include "export/finish.h"
#include "export/patches.h"
#include "export/registry.h"
#include "export/save.h"
#include "export/slots.h"
#include "http/body_reader.h"
#include "http/helpers.h"

namespace velumora::desktop_api {

using namespace exporting;  // the writer this file serves

namespace {

// What one op works on and reads.
struct OpInput {
  ExportRegistry& registry;
  const SaveFolders& folders;
  std::string_view query;
  std::optional<uint64_t> declared_length;
  server::BodyReader& body;
  pool::ThreadPool* pool;
};

Result<Json, ExportError> open_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  // The body is read whole up to kOpenBodyLimit and must parse as JSON holding an export format.
  // The reply carries the new job's id.
  auto body = http::read_body(in.body, in.declared_length, kOpenBodyLimit);
  if (!body) return body_error(body.error());
  const auto value = parse_json(*body);
  if (!value) return ExportError::kBadRequest;
  const auto format = parse_export_format(*value);
  if (!format) return ExportError::kBadRequest;
  auto id = open_job(registry, *format);
  if (!id) return id.error();
  return Json{{"job", std::move(*id)}};
}

Result<Json, ExportError> color_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  const auto input_text = http::query_param(in.query, "input");
  // A missing input compares unequal to both strings and is refused, just like any other spelling.
  if (input_text != "u8" && input_text != "f16") return ExportError::kBadRequest;
  const ColorInput input = *input_text == "u8" ? ColorInput::kU8 : ColorInput::kF16;
  const auto bits_text = http::query_param(in.query, "bits");
  const auto bits = bits_text ? parse_u64_param(*bits_text) : std::nullopt;
  // bits must be 0..255 and must equal the job's own sample bits. A table of the wrong depth is
  // therefore refused before its body is read.
  if (!bits || *bits > 255) return ExportError::kBadRequest;
  const auto same = http::query_param(in.query, "same");
  if (same != "0" && same != "1") return ExportError::kBadRequest;

  auto format = job_snapshot(registry, *job);
  if (!format) return format.error();
  const auto job_bits = sample_bits(*format);
  if (!job_bits || *job_bits != *bits) return ExportError::kBadRequest;

  auto body = http::read_body(in.body, in.declared_length, kColorBodyLimit);
  if (!body) return body_error(body.error());
  // A parse failure is bad_request, while an install failure is returned as install_color_table
  // gave it.
  auto table = parse_color_table(input, static_cast<unsigned>(*bits), *same == "1", *body);
  if (!table) return ExportError::kBadRequest;
  if (auto installed = install_color_table(registry, *job, std::move(*table), input); !installed) {
    return installed.error();
  }
  return job_ok_reply();
}

Result<Json, ExportError> slots_op(OpInput& in) {
  // Takes no query or body; the reply is the registry's refreshed slot summary.
  const SlotSummary summary = refresh_slots(in.registry);
  return Json{{"size", summary.size}, {"slots", summary.slots}};
}

Result<Json, ExportError> append_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  const auto seq = query_u64(in.query, "seq");
  if (!seq) return seq.error();
  // A declared length over kAppendBodyLimit is refused before any byte is read.
  if (is_declared_too_large(in.declared_length, kAppendBodyLimit)) return ExportError::kTooLarge;
  // The body as it arrives; a failure of the sink comes back as it was.
  const PieceReader read = [&in](const PieceSink& sink) -> Result<uint64_t, ExportError> {
    std::optional<ExportError> refused;
    auto length = http::read_body_to(in.body, in.declared_length, kAppendBodyLimit, [&](std::string_view bytes) {
      auto taken = sink(bytes);
      if (taken) return Result<void>();
      refused = taken.error();
      return Result<void>(fail("refused"));
    });
    // Checked before the body error, so the sink's own reason replaces the generic "refused" stop
    // that read_body_to reports.
    if (refused) return *refused;
    if (!length) return body_error(length.error());
    return *length;
  };
  // append_piece receives the reader rather than bytes, so the body is read only when it calls
  // read.
  if (auto stored = append_piece(registry, *job, *seq, in.declared_length, read); !stored) return stored.error();
  return job_ok_reply();
}

Result<Json, ExportError> patch_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  const auto offset = query_u64(in.query, "offset");
  if (!offset) return offset.error();
  auto body = http::read_body(in.body, in.declared_length, kPatchBodyLimit);
  if (!body) return body_error(body.error());
  if (auto added = add_patch(registry, *job, *offset, std::move(*body)); !added) return added.error();
  return job_ok_reply();
}

Result<Json, ExportError> copy_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  const auto seq = query_u64(in.query, "seq");
  if (!seq) return seq.error();
  auto from = query_string(in.query, "from");
  if (!from) return from.error();
  if (auto copied = copy_job_output(registry, *job, *seq, *from); !copied) return copied.error();
  return job_ok_reply();
}

Result<Json, ExportError> finish_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  // The reply's "bytes" is the count finish_job returns.
  auto bytes = finish_job(registry, *job);
  if (!bytes) return bytes.error();
  return Json{{"bytes", *bytes}};
}

Result<Json, ExportError> abort_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  // abort_job yields no result, so abort answers ok whenever a job id is given.
  abort_job(registry, *job);
  return job_ok_reply();
}

Result<Json, ExportError> save_op(OpInput& in) {
  ExportRegistry& registry = in.registry;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  auto folder = query_string(in.query, "id");
  if (!folder) return folder.error();
  // Unlike job and id, rel may be absent and then is empty.
  const std::string rel = http::query_param(in.query, "rel").value_or("");
  if (auto saved = save_job(registry, *job, *folder, rel, in.folders); !saved) return saved.error();
  return job_ok_reply();
}

Result<Json, ExportError> band_route_op(OpInput& in) {
  BandRequest request;
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  request.job = std::move(*job);
  const auto seq = query_u64(in.query, "seq");
  if (!seq) return seq.error();
  const auto y = query_u64(in.query, "y");
  if (!y) return y.error();
  const auto rows = query_u64(in.query, "rows");
  if (!rows) return rows.error();
  request.seq = *seq;
  request.y = *y;
  request.rows = *rows;
  // slot is optional, and a malformed slot or a missing or bad len is not refused here: each is
  // passed on as nullopt inside BandSlot.
  if (const auto slot = http::query_param(in.query, "slot")) {
    const auto len = query_u64(in.query, "len");
    request.slot = BandSlot{parse_u64_param(*slot), len ? std::optional<uint64_t>(*len) : std::nullopt};
  }
  // Checked after every query value, so a bad query still answers bad_request even with no pool.
  if (in.pool == nullptr) return ExportError::kIo;
  // The body is wrapped with its declared length and handed to band_op unread.
  http::RequestBody body(in.body, in.declared_length);
  return band_op(in.registry, *in.pool, request, body);
}

// Every export op, once: its name, its method and what runs it.
struct ExportOp {
  std::string_view name;
  std::string_view method;
  Result<Json, ExportError> (*run)(OpInput& in);
};

constexpr ExportOp kExportOps[] = {
    {"open", "POST", open_op},     {"band", "POST", band_route_op}, {"copy", "POST", copy_op},
    {"save", "POST", save_op},     {"slots", "POST", slots_op},
    {"color", "POST", color_op},   {"patch", "POST", patch_op},     {"abort", "POST", abort_op},
    {"append", "POST", append_op}, {"finish", "POST", finish_op},
};

}  // namespace

Json job_ok_reply() { return Json{{"ok", true}}; }

Result<Json, ExportError> handle_export(ExportRegistry& registry, const SaveFolders& folders, const ExportCall& call) {
  for (const ExportOp& op : kExportOps) {
    if (op.name != call.op) continue;
    // Names are unique in the table, so a known op with another method answers 405 at once. An
    // unknown name falls through to kNotFound.
    if (op.method != call.method) return ExportError::kMethodNotAllowed;
    OpInput in{registry, folders, call.query, call.declared_length, call.body, call.pool};
    return op.run(in);
  }
  return ExportError::kNotFound;
}

}  // namespace velumora::desktop_api
