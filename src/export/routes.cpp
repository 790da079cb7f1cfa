/*
 * Turns each export op into one call on the export writer: handle_export matches the op name, and
 * the op's function takes its query parameters, reads a body no longer than that op's limit, calls
 * one registry function and answers a JSON object or an error record. Each failure is returned at
 * once, so the steps after it, above all the body read, are skipped once a parameter is refused.
 * OpInput lends the request's query, declared length and body reader to the op for this one call.
 */
#include "export/routes.h"

#include "export/assembly.h"
#include "export/band.h"
#include "export/color_table.h"
#include "export/copy.h"
#include "export/finish.h"
#include "export/params.h"
#include "export/patches.h"
#include "export/registry.h"
#include "export/save.h"
#include "export/slots.h"
#include "http/helpers.h"

namespace velumora::exporting {
namespace {

// The one answer for every body or parameter this file refuses to parse, whatever was wrong with
// it.
ErrorRecord bad_request() { return ErrorRecord{"bad_request", 400}; }

// What one op reads: the query, the declared length and the body.
struct OpInput {
  std::string_view query;
  std::optional<uint64_t> declared_length;
  server::BodyReader& body;
};

Result<Json, ErrorRecord> open_op(ExportRegistry& registry, OpInput& in) {
  auto body = read_body_limited(in.body, in.declared_length, kOpenBodyLimit);
  if (!body) return body.error();
  const auto value = parse_json(*body);
  // A body that is not JSON and JSON that is not an export format both come back as 400
  // bad_request; only open_job's own failure keeps its code.
  if (!value) return bad_request();
  const auto format = parse_export_format(*value);
  if (!format) return bad_request();
  auto id = open_job(registry, *format);
  if (!id) return id.error();
  return Json{{"job", std::move(*id)}};
}

Result<Json, ErrorRecord> color_op(ExportRegistry& registry, OpInput& in) {
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  const auto input_text = http::query_param(in.query, "input");
  // A missing input parameter is an empty optional, which equals neither string, so it is refused
  // like any bad value.
  if (input_text != "u8" && input_text != "f16") return bad_request();
  const ColorInput input = *input_text == "u8" ? ColorInput::kU8 : ColorInput::kF16;
  const auto bits_text = http::query_param(in.query, "bits");
  const auto bits = bits_text ? parse_u64_param(*bits_text) : std::nullopt;
  // Capping bits at 255 keeps its value intact through the cast to unsigned below.
  if (!bits || *bits > 255) return bad_request();
  const auto same = http::query_param(in.query, "same");
  if (same != "0" && same != "1") return bad_request();

  // The job is looked up before the body is read, so an unknown job, or bits that differ from the
  // format's sample bits, is refused without reading the body.
  auto format = job_snapshot(registry, *job);
  if (!format) return format.error();
  const auto job_bits = sample_bits(*format);
  if (!job_bits || *job_bits != *bits) return bad_request();

  auto body = read_body_limited(in.body, in.declared_length, kColorBodyLimit);
  if (!body) return body.error();
  auto table = parse_color_table(input, static_cast<unsigned>(*bits), *same == "1", *body);
  if (!table) return bad_request();
  // Parsing runs outside any lock; only installing the finished table touches the job.
  if (auto installed = install_color_table(registry, *job, std::move(*table), input); !installed) {
    return installed.error();
  }
  return job_ok_reply();
}

// Takes no query and no body; a provider with nothing to offer answers size 0 and slots 0.
Json slots_op(ExportRegistry& registry) {
  const SlotSummary summary = refresh_slots(registry);
  return Json{{"size", summary.size}, {"slots", summary.slots}};
}

Result<Json, ErrorRecord> append_op(ExportRegistry& registry, OpInput& in) {
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  // seq is checked first, so a bad or missing seq is answered without reading up to
  // kAppendBodyLimit bytes.
  const auto seq = query_u64(in.query, "seq");
  if (!seq) return seq.error();
  auto body = read_body_limited(in.body, in.declared_length, kAppendBodyLimit);
  if (!body) return body.error();
  if (auto stored = store_chunk(registry, *job, *seq, std::move(*body)); !stored) return stored.error();
  return job_ok_reply();
}

Result<Json, ErrorRecord> patch_op(ExportRegistry& registry, OpInput& in) {
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  const auto offset = query_u64(in.query, "offset");
  if (!offset) return offset.error();
  auto body = read_body_limited(in.body, in.declared_length, kPatchBodyLimit);
  if (!body) return body.error();
  if (auto added = add_patch(registry, *job, *offset, std::move(*body)); !added) return added.error();
  return job_ok_reply();
}

Result<Json, ErrorRecord> copy_op(ExportRegistry& registry, OpInput& in) {
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  const auto seq = query_u64(in.query, "seq");
  if (!seq) return seq.error();
  auto from = query_string(in.query, "from");
  if (!from) return from.error();
  // copy reads no body: both jobs are named in the query and copy_job_output does the work.
  if (auto copied = copy_job_output(registry, *job, *seq, *from); !copied) return copied.error();
  return job_ok_reply();
}

Result<Json, ErrorRecord> finish_op(ExportRegistry& registry, OpInput& in) {
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  auto bytes = finish_job(registry, *job);
  if (!bytes) return bytes.error();
  return Json{{"bytes", *bytes}};
}

Result<Json, ErrorRecord> abort_op(ExportRegistry& registry, OpInput& in) {
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  // Answers ok even for an unknown or already ended job, as abort_job reports nothing.
  abort_job(registry, *job);
  return job_ok_reply();
}

Result<Json, ErrorRecord> save_op(ExportRegistry& registry, OpInput& in, const SaveFolders& folders) {
  auto job = query_string(in.query, "job");
  if (!job) return job.error();
  auto folder = query_string(in.query, "id");
  if (!folder) return folder.error();
  // A missing rel becomes empty, which save_job refuses with 400 bad_path before it looks the job
  // up.
  const std::string rel = http::query_param(in.query, "rel").value_or("");
  if (auto saved = save_job(registry, *job, *folder, rel, folders); !saved) return saved.error();
  return job_ok_reply();
}

}  // namespace

Json job_ok_reply() { return Json{{"ok", true}}; }

Result<Json, ErrorRecord> handle_export(ExportRegistry& registry, const SaveFolders& folders, std::string_view op,
                                        std::string_view query, std::optional<uint64_t> declared_length,
                                        server::BodyReader& body) {
  OpInput in{query, declared_length, body};
  if (op == "open") return open_op(registry, in);
  if (op == "color") return color_op(registry, in);
  if (op == "slots") return slots_op(registry);
  if (op == "append") return append_op(registry, in);
  if (op == "copy") return copy_op(registry, in);
  if (op == "patch") return patch_op(registry, in);
  if (op == "finish") return finish_op(registry, in);
  if (op == "abort") return abort_op(registry, in);
  if (op == "save") return save_op(registry, in, folders);
  if (op == "band") return band_op(registry, in.query, in.declared_length, in.body);
  return ErrorRecord{"not_found", 404};
}

}  // namespace velumora::exporting
