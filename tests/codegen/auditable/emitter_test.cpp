// The frame of the audit-friendly emitter, with the sections the structural side will
// hand it injected by hand.
#include "codegen/auditable/emitter.h"

#include <gtest/gtest.h>

#include "codegen/auditable/header.h"
#include "codegen/auditable/text_edit.h"
#include "codegen/compact_emitter.h"
#include "codegen/codegen_fixture.h"

namespace qv {
namespace {

// Text that the emitter is expected to keep from the compact output; the tests locate positions by
// it.
constexpr std::string_view k_state_head = "#[derive(Clone, Copy)]\npub struct SystemState {\n";
constexpr std::string_view k_pre_step = "    pre_step(sys, t, dt);\n";

// Holds one small model with its context and compact text. The gain is left unconnected, so
// whatever structural content appears in a result comes from the sections a test passes in.
struct Frame {
  Frame() : sim(test::FlatModel().add("Gain", 0x10, "gain1").add("Constant", 0x20, "c").simulate()),
            ctx(test::context_of(sim, true)), compact(emit_compact(ctx, IntegrationMethod::Euler)) {}

  Result<std::string> emit(const AuditableSections& sections, std::string text = "", std::string prelude = "") {
    // The seed text shows whether a failed call wrote to its output: emit() checks that it is
    // still there on every error path.
    std::string out = "untouched";
    const Status status =
        emit_auditable_from(out, ctx, IntegrationMethod::Euler, text.empty() ? compact : text, sections, prelude);
    if (!status) {
      EXPECT_EQ(out, "untouched");
      return fail(status.error());
    }
    return out;
  }

  // Members are initialised in the order they are declared. The context is built from sim and the
  // compact text from ctx, so this order must stay.
  Simulation sim;
  CodegenContext ctx;
  std::string compact;
};

AuditableSections with_rewrite(StructuralRewrite rewrite) {
  AuditableSections sections;
  sections.rewrites.push_back(std::move(rewrite));
  return sections;
}

// The id matches gain1 in the frame's model, and the text is the shortest struct that can be found
// again in the output.
BlockStructDef gain_struct() { return {"gain1", "Gain1", "pub struct Gain1;\n", 0x10}; }

TEST(AuditFrame, WithoutStructuralBlocksOrSinksTheCompactTextStays) {
  Frame frame;
  const Result<std::string> out = frame.emit({}, "", "pub enum E {}\n");
  ASSERT_TRUE(out.ok()) << out.error();
  // With no sections the compact text passes through unchanged and the prelude is appended
  // directly, with no extra line feed.
  EXPECT_EQ(*out, frame.compact + "pub enum E {}\n");
  // An unconnected gain is not structural.
  const Simulation sim = test::FlatModel().add("Gain", 0x10, "gain1").simulate();
  const CodegenContext ctx = test::context_of(sim, true);
  std::string plain;
  ASSERT_TRUE(emit_auditable(plain, ctx, IntegrationMethod::Euler).ok());
  EXPECT_EQ(plain, emit_compact(ctx, IntegrationMethod::Euler));
}

TEST(AuditFrame, BlockStructGoesBeforeSystemStateAndItsFieldLast) {
  Frame frame;
  AuditableSections sections;
  sections.structs.push_back(gain_struct());
  const Result<std::string> out = frame.emit(sections);
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string header = emit_auditable_header(frame.ctx, IntegrationMethod::Euler);
  ASSERT_TRUE(out->starts_with(header));
  // The placeholder must be gone from the result once the structs have been put in.
  EXPECT_EQ(out->find("@@AUDITABLE_STRUCT_PRELUDE@@"), std::string::npos);
  const std::size_t state = out->find(k_state_head);
  ASSERT_NE(state, std::string::npos);
  // The struct has to end exactly where SystemState begins, hence the start of the one minus the
  // length of the other.
  EXPECT_EQ(out->find("pub struct Gain1;\n"), state - std::string("pub struct Gain1;\n").size());
  // The field line "    pub gain1: Gain1," is 22 characters with its line feed, so it must start
  // 22 before the first closing brace after the head of SystemState.
  EXPECT_EQ(out->find("    pub gain1: Gain1,\n}\n", state), out->find("}\n", state) - 22);
  EXPECT_EQ(out->find("#[allow(unused_variables)]"), std::string::npos);
}

TEST(AuditFrame, AMissingAnchorIsAnErrorValue) {
  Frame frame;
  AuditableSections sections;
  StructuralRewrite rewrite;
  rewrite.step_prologue = "    sys.work_float[0] = sys.gain1.output();\n";
  sections.rewrites.push_back(rewrite);
  std::string text = frame.compact;
  // Without this check, a compact text lacking the call would make erase() throw on npos instead
  // of failing with a clear message.
  ASSERT_NE(text.find(k_pre_step), std::string::npos);
  text.erase(text.find(k_pre_step), k_pre_step.size());
  const Result<std::string> out = frame.emit(sections, text);
  ASSERT_FALSE(out.ok());
  // The prologue goes in right after the pre_step call, so removing that call takes its anchor
  // away. The message quotes the marker with its line feed escaped.
  EXPECT_EQ(out.error(), "auditable emitter: missing marker for splice-after: \"    pre_step(sys, t, dt);\\n\"");

  StructuralRewrite missing;
  // No such line exists in the compact text. A replacement that finds nothing must be reported,
  // since skipping it would leave the old code in place unnoticed.
  missing.init_lines.push_back({"    sys.nothing[0] = 1;\n", ""});
  const Result<std::string> replaced = frame.emit(with_rewrite(missing));
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(replaced.error().starts_with("auditable emitter: missing line for in-place replacement.\n"));
}

TEST(AuditFrame, RenamesApplyOnlyInsideEvaluateDerivatives) {
  Frame frame;
  // A small program written by hand, with k in all three functions and on both sides of the
  // outputs marker, so a rename that reaches too far shows up in the result.
  const std::string text =
      "#[derive(Clone, Copy)]\npub struct SystemState {\n" +
      write_system_state_fields(system_state_layout(frame.ctx), false) +
      "}\n"
      "pub fn initialization(sys: &mut SystemState) {\n    sys.x = k;\n    sys.x = k;\n}\n"
      "pub fn evaluate_derivatives(t: f32, dt: f32) {\n    let a = k;\n    // --- Evaluation Phase: Outputs ---\n"
      "    let b = k; if t > 0.0 { let c = k; }\n}\n"
      "pub fn step(sys: &mut SystemState, t: f32, dt: f32) {\n    let d = k;\n}\n";
  StructuralRewrite rewrite;
  // The line stands twice in initialization, and only its first occurrence may be replaced.
  rewrite.init_lines.push_back({"    sys.x = k;\n", "    sys.g.reset();\n"});
  rewrite.eval_body_renames.push_back({"k", "K"});
  const Result<std::string> out = frame.emit(with_rewrite(rewrite), text);
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string body = out->substr(out->find("pub fn initialization"));
  // Only b and c turn into K: a comes before the outputs marker, and d is in another function. The
  // cleanup also removes the marker comment, puts an underscore before parameters the body doesn't
  // use, and drops the final line feed. In evaluate_derivatives t keeps its name because the
  // condition reads it, while dt becomes _dt.
  EXPECT_EQ(body,
            "pub fn initialization(sys: &mut SystemState) {\n    sys.g.reset();\n    sys.x = k;\n}\n"
            "pub fn evaluate_derivatives(t: f32, _dt: f32) {\n    let a = k;\n"
            "    let b = K; if t > 0.0 { let c = K; }\n}\n"
            "pub fn step(_sys: &mut SystemState, _t: f32, _dt: f32) {\n    let d = k;\n}");

  std::string open_only = text;
  // One extra opening brace keeps the depth from returning to zero, even across the balanced
  // step() that follows, so no end of the body is found.
  open_only.replace(open_only.find("    let b"), 0, "{");
  const Result<std::string> unbalanced = frame.emit(with_rewrite(rewrite), open_only);
  ASSERT_FALSE(unbalanced.ok());
  EXPECT_EQ(unbalanced.error(),
            "auditable inlining: unbalanced braces in `evaluate_derivatives` — emitter changed shape and inlining "
            "substitution can't find the body close");
}

TEST(AuditFrame, EnumsFollowTheCleanedTextAfterALineFeed) {
  Frame frame;
  AuditableSections sections;
  sections.structs.push_back(gain_struct());
  const Result<std::string> out = frame.emit(sections, "", "pub enum E {}\n");
  ASSERT_TRUE(out.ok()) << out.error();
  // The cleaned text ends without a line feed, so one has to be put in before the enums, unlike in
  // the case without sections, where the compact text is kept as it is.
  EXPECT_TRUE(out->ends_with("\npub enum E {}\n"));
}

}  // namespace
}  // namespace qv
