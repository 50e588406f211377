// The register rewrites and the mmio module of the audit-friendly program, on small
// texts and on the compact text of the register model for both targets.
#include <gtest/gtest.h>

#include "base/text.h"
#include "codegen/auditable/hardware_sections.h"
#include "codegen/auditable/line_document.h"
#include "codegen/compact_emitter.h"
#include "codegen/peripheral_models.h"
#include "lang/rustc_runner.h"
#include "codegen/auditable/structural_fixture.h"

namespace qv::test {
namespace {

// The blocks of register_model(), with type names of their own.
struct RegisterBlock {
  const char* type;
  std::uint64_t id;
  const char* type_name;
  std::uint8_t output_kind = 3;  // of the struct's update(): the first output's
};
constexpr RegisterBlock k_register_blocks[] = {{"RegisterRead", 0x10, "ReadStatus"},
                                               {"RegisterWrite", 0x11, "WriteControl", 1},
                                               {"RegisterRMW", 0x12, "ModifyControl"},
                                               {"RegisterPollBit", 0x13, "PollReady"}};

// A structural record of block `id`; register blocks with several outputs are not
// collected as structural, so the record is made by hand.
StructuralBlock record(std::string type, std::uint64_t id, std::string type_name, std::uint8_t output_kind = 3) {
  StructuralBlock block;
  block.block_type = std::move(type);
  block.type_name = std::move(type_name);
  block.ident = to_lower_ascii(block.type_name);
  block.id = id;
  block.output_kind = output_kind;
  return block;
}

std::vector<TextPair> pairs_of(const CodegenContext& ctx, const RegisterBlock& b) {
  return register_rewrite_pairs(ctx, record(b.type, b.id, b.type_name, b.output_kind));
}

// ---- Register rewrite pairs -----------------------------------------------------------

// The rewrites on a text, through the document the emitter edits.
void rewrite_registers(std::string& text, const std::vector<TextPair>& pairs) {
  LineDocument document(std::move(text));
  apply_register_rewrites(document, pairs);
  text = document.text();
}

TEST(RegisterRewritePairs, ByBlockTypeAndWidth) {
  struct Case {
    const char* label;
    const char* type;
    std::uint32_t width;  // of block 0x10's binding; 0 removes it
    std::vector<TextPair> expected;
  };
  // A firmware read stands alone, or inside the unsafe block of a register write.
  const auto three = [](std::string_view type) {
    return std::vector<TextPair>{
        {"register_read(0x40000020u32)", "Reg.read()"},
        {"register_write(0x40000020u32, ", "Reg.write("},
        {"(unsafe { core::ptr::read_volatile(0x40000020 as *const " + std::string(type) + ") } as i32)",
         "Reg.read()"},
        {"core::ptr::read_volatile(0x40000020 as *const " + std::string(type) + ") as i32", "Reg.read()"}};
  };
  const Case cases[] = {
      {"16 bits", "RegisterRead", 16, three("u16")},
      {"8 bits", "RegisterWrite", 8, three("u8")},
      {"32 bits", "RegisterRMW", 32, three("u32")},
      {"another width reads 32 bits", "RegisterPollBit", 12, three("u32")},
      {"unbound register block", "RegisterRead", 0, {}},
      {"not a register block", "Gain", 16, {}},
  };
  for (const Case& c : cases) {
    Simulation sim = register_model().simulate();
    for (BlockLayout& layout : sim.layouts)
      if (layout.block_id == 0x10) {
        if (c.width == 0) layout.register_bindings.clear();
        for (RegisterBinding& binding : layout.register_bindings) binding.width = c.width;
      }
    for (const bool desktop : {false, true})
      EXPECT_EQ(register_rewrite_pairs(context_of(sim, desktop), record(c.type, 0x10, "Reg")), c.expected)
          << c.label << (desktop ? ", desktop" : ", firmware");
  }
}

TEST(RegisterRewritePairs, ApplyReplacesEveryOccurrencePairByPair) {
  std::string text = "a(1) a(1) b(2)\nab(1)\n";
  rewrite_registers(text, {{"a(1)", "b(2)"}, {"b(2)", "C"}, {"", "never"}});
  EXPECT_EQ(text, "C C C\nab(1)\n");
}

// The pairs match the register helpers of the desktop program and the raw reads of
// the firmware byte for byte: once applied, no raw access to a bound address is left.
TEST(RegisterRewritePairs, RewriteTheCompactText) {
  const Simulation sim = register_model().simulate();
  for (const bool desktop : {true, false}) {
    const CodegenContext ctx = context_of(sim, desktop);
    const std::string compact = emit_compact(ctx, IntegrationMethod::Euler);
    const std::string raw_read = desktop ? "register_read(0x" : "core::ptr::read_volatile(0x";
    ASSERT_NE(compact.find(raw_read), std::string::npos) << compact;
    std::string text = compact;
    for (const RegisterBlock& b : k_register_blocks) {
      const std::vector<TextPair> pairs = pairs_of(ctx, b);
      const bool writes = std::string_view(b.type) == "RegisterWrite";
      // In firmware a read inside a register write is the one without an unsafe block.
      const bool found = desktop ? compact.find(pairs[writes ? 1 : 0].first) != std::string::npos
                                 : compact.find(pairs[2].first) != std::string::npos ||
                                       compact.find(pairs[3].first) != std::string::npos;
      EXPECT_TRUE(found) << b.type << "\n" << compact;
      rewrite_registers(text, pairs);
    }
    const std::string target = desktop ? "desktop" : "firmware";
    EXPECT_EQ(text.find(raw_read), std::string::npos) << target << "\n" << text;
    EXPECT_EQ(text.find("register_write(0x"), std::string::npos) << target << "\n" << text;
    EXPECT_NE(text.find("ReadStatus.read()"), std::string::npos) << target << "\n" << text;
    // The read-modify-write at the read's address, 8 bits wide: a read of its own in
    // firmware, the same register-file read on the desktop.
    EXPECT_EQ(text.find("ModifyControl.read()") != std::string::npos, !desktop) << target << "\n" << text;
    if (desktop) {
      EXPECT_NE(text.find("WriteControl.write("), std::string::npos) << text;
    }
  }
}

// ---- Memory-mapped I/O -------------------------------------------------------------

// The accessor functions a module section defines, in order: "read_u16 write_u16 …".
std::string accessors(std::string_view section) {
  std::string names;
  for (std::string_view line : split_on(section, "\n"))
    if (line.starts_with("    pub fn ")) {
      line.remove_prefix(11);
      names += (names.empty() ? "" : " ") + std::string(line.substr(0, line.find('(')));
    }
  return names;
}

TEST(MmioModule, WritesAndWidths) {
  struct Case {
    const char* label;
    std::string text, rewritten, accessors;
  };
  const Case cases[] = {
      {"no register access", "    sys.memory_integer[0] = 1i32;\n", "    sys.memory_integer[0] = 1i32;\n", ""},
      {"16-bit write", "        unsafe { core::ptr::write_volatile(0x40020014 as *mut u16, (sys.a[1] + (2)) as u16); }\n",
       "        mmio::write_u16(0x40020014, sys.a[1] + (2));\n", "read_u16 write_u16"},
      {"two writes on one line",
       "unsafe { core::ptr::write_volatile(0x1 as *mut u32, (a) as u32); } unsafe { core::ptr::write_volatile(0x2 as "
       "*mut u8, (b) as u8); }",
       "mmio::write_u32(0x1, a); mmio::write_u8(0x2, b);", "read_u32 write_u32 read_u8 write_u8"},
      {"a value without the cast passes as it is", "unsafe { core::ptr::write_volatile(0x1 as *mut u32, v); }",
       "mmio::write_u32(0x1, v);", "read_u32 write_u32"},
      {"a cast of a value that is not one group stays",
       "unsafe { core::ptr::write_volatile(0x1 as *mut u16, (a) + (b) as u16); }",
       "mmio::write_u16(0x1, (a) + (b) as u16);", "read_u16 write_u16"},
      {"struct accessors count, listed u16, u32, u8",
       "mmio::read_u8(Self::ADDRESS)\nmmio::write_u32(Self::ADDRESS, value);\nmmio::read_u16(A)\n",
       "mmio::read_u8(Self::ADDRESS)\nmmio::write_u32(Self::ADDRESS, value);\nmmio::read_u16(A)\n",
       "read_u16 write_u16 read_u32 write_u32 read_u8 write_u8"},
      {"unbalanced value stays", "unsafe { core::ptr::write_volatile(0x1 as *mut u16, (v as u16); }\n",
       "unsafe { core::ptr::write_volatile(0x1 as *mut u16, (v as u16); }\n", ""},
      {"no closing `); }` stays", "unsafe { core::ptr::write_volatile(0x1 as *mut u16, v) };\n",
       "unsafe { core::ptr::write_volatile(0x1 as *mut u16, v) };\n", ""},
      {"an address that is an expression stays",
       "unsafe { core::ptr::write_volatile(base + 4 as *mut u32, v); }",
       "unsafe { core::ptr::write_volatile(base + 4 as *mut u32, v); }", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    const std::string section = apply_mmio(text);
    EXPECT_EQ(text, c.rewritten) << c.label;
    EXPECT_EQ(accessors(section), c.accessors) << c.label;
  }
}

TEST(MmioModule, ThirtyTwoBitOnlyModule) {
  std::string text = "mmio::read_u32(Self::ADDRESS)\n";
  EXPECT_EQ(apply_mmio(text),
            "// ── Memory-mapped I/O (sub-plan 25/09) ──\n"
            "// The single home for every raw hardware-register access in this file.\n"
            "// Each accessor is a typed volatile read/write at a raw address; all\n"
            "// register blocks route through here so an auditor reviews MMIO in one\n"
            "// place. This is the only module containing raw-pointer volatile ops.\n"
            "#[allow(dead_code)]\n"
            "mod mmio {\n"
            "    /// Volatile read of the u32 register at `addr`, widened to i32.\n"
            "    pub fn read_u32(addr: u32) -> i32 {\n"
            "        (unsafe { core::ptr::read_volatile(addr as *const u32) }) as i32\n"
            "    }\n"
            "    /// Volatile write of `value` to the u32 register at `addr`.\n"
            "    pub fn write_u32(addr: u32, value: i32) {\n"
            "        unsafe { core::ptr::write_volatile(addr as *mut u32, value as u32); }\n"
            "    }\n"
            "}\n\n");
}

// The firmware text of the register model with its register structs, the reads
// rewritten and the writes moved into the module type-checks, and no raw volatile
// access is left outside the module.
TEST(MmioModule, FirmwareRegisterModelTypeChecks) {
  const Simulation sim = register_model().simulate();
  const CodegenContext ctx = context_of(sim, false);
  std::string text = emit_compact(ctx, IntegrationMethod::Euler);
  ASSERT_NE(text.find("core::ptr::write_volatile(0x40000024 as *mut u32, ("), std::string::npos) << text;
  std::string structs;
  for (const RegisterBlock& b : k_register_blocks) {
    const StructuralBlock block = record(b.type, b.id, b.type_name, b.output_kind);
    structs += struct_text(ctx, block);
    rewrite_registers(text, register_rewrite_pairs(ctx, block));
  }
  text = structs + text;  // the emitter splices the structs in before the module is made
  const std::string module = apply_mmio(text);
  EXPECT_EQ(text.find("core::ptr::"), std::string::npos) << text;
  EXPECT_NE(text.find("mmio::write_u32(0x40000024, "), std::string::npos) << text;
  EXPECT_EQ(accessors(module), "read_u16 write_u16 read_u32 write_u32 read_u8 write_u8") << module;

  const auto rustc = find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the generated Rust cannot be type-checked on this machine";
  const std::string program = desktop_prelude() + "#[allow(dead_code)]\nmod firmware {\n    #[allow(unused_imports)]\n    use super::libm;\n" +
                              module + text + "}\n";
  const Status checked = type_check(*rustc, program);
  EXPECT_TRUE(checked.ok()) << (checked.ok() ? "" : checked.error());
}

}  // namespace
}  // namespace qv::test
