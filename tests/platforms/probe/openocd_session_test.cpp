// The openocd session's exchanges with a fake Tcl server: what each operation sends,
// how replies, errors and broken connections come back.
#include <gtest/gtest.h>

#include <map>

#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/runner/flash_progress.h"
#include "support/drain.h"
#include "support/fake_tcl_server.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using test::ClientConnection;
using test::FakeTclServer;
using test::TclReply;

// Answers commands from a table; anything else succeeds with an empty result.
FakeTclServer::Script replies(std::map<std::string, TclReply> table) {
  // The returned script owns the table. Lookup is by the exact command text, so a misspelt key is
  // never matched and its command simply succeeds; tests therefore also compare the commands the
  // server received.
  return [table = std::move(table)](std::string_view command) {
    const auto it = table.find(std::string(command));
    return it == table.end() ? TclReply{} : it->second;
  };
}

// Gives each session or debug port a connection of its own, which it then owns. The server stays
// with the test, which reads the received commands from it afterwards.
std::unique_ptr<OpenocdConnection> connect(const FakeTclServer& server) {
  auto client = TclClient::connect(server.port());
  EXPECT_TRUE(client.ok()) << client.error();
  return std::make_unique<ClientConnection>(std::move(*client), server.port());
}

// Runs every memory and control operation on one session, then checks the recorded commands by
// position: 0 to 2 are the reads, 3 and 4 the split block, 5 the word write, and 6 to 8 reset, run
// and halt. Adding an operation shifts these indexes.
TEST(OpenocdSession, MemoryResetAndHalt) {
  FakeTclServer server(replies({
      {"read_memory 0xE0042000 32 1", {TclReply::Kind::Result, "0x10006431"}},
      {"read_memory 0x20000000 8 4", {TclReply::Kind::Result, "0x53 0x45 0x47 0x47"}},
      {"read_memory 0x20001000 32 1", {TclReply::Kind::Error, "Failed to read memory at 0x20001000"}},
  }));
  auto session = make_openocd_session(connect(server), "STM32F411CE");
  auto core = session->core(0);
  ASSERT_TRUE(core.ok());
  // Only core 0 exists. Asking for a core sends nothing, as the count of nine commands below
  // shows.
  EXPECT_FALSE(session->core(1).ok());

  EXPECT_EQ(*(*core)->read_word32(0xE004'2000), 0x1000'6431u);
  std::uint8_t bytes[4];
  ASSERT_TRUE((*core)->read(0x2000'0000, bytes).ok());
  // The four reply values are the ASCII codes of these letters, so this also checks that bytes
  // keep their order.
  EXPECT_EQ(std::string(bytes, bytes + 4), "SEGG");
  // The server's error text becomes the read's error unchanged.
  const auto failed = (*core)->read_word32(0x2000'1000);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to read memory at 0x20001000");

  // 1500 bytes do not fit one command of at most 1024, so the write is split into 1024 and 476
  // bytes. The second part starts 0x400 further on, at 0x20000800.
  const std::vector<std::uint8_t> block(1500, 0x5A);
  ASSERT_TRUE((*core)->write(0x2000'0400, block).ok());
  ASSERT_TRUE((*core)->write_word32(0x2000'0000, 0).ok());
  ASSERT_TRUE((*core)->reset().ok());
  ASSERT_TRUE((*core)->run().ok());
  ASSERT_TRUE((*core)->reset_and_halt(milliseconds{100}).ok());

  const auto commands = server.commands();
  ASSERT_EQ(commands.size(), 9u);
  EXPECT_TRUE(commands[3].starts_with("write_memory 0x20000400 8 {0x5a 0x5a")) << "1024 bytes, then the rest";
  // Each byte takes five characters, "0x5a" and a blank, except the last, which has no blank after
  // it: 1024 * 5 - 1 = 5119 between the braces.
  EXPECT_EQ(commands[3].size(), std::string("write_memory 0x20000400 8 {}").size() + 1024 * 5 - 1);
  EXPECT_TRUE(commands[4].starts_with("write_memory 0x20000800 8 {"));
  // A word write goes out as four single bytes at width 8, not as one 32-bit access.
  EXPECT_EQ(commands[5], "write_memory 0x20000000 8 {0x00 0x00 0x00 0x00}");
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 6, commands.end()),
            (std::vector<std::string>{"reset run", "resume", "reset halt; wait_halt 100"}));
  // The F411's RAM from its hardware definition.
  EXPECT_EQ(session->ram(), (std::vector<AddressRange>{{0x2000'0000, 128 * 1024}}));
}

// The table knows only the command with the qv.ap prefix. A read sent without it would get the
// empty default reply, and no value could come back.
TEST(OpenocdSession, DebugPortReadsThroughTheAccessPort) {
  FakeTclServer server(replies({{"qv.ap read_memory 0xE0042000 32 1", {TclReply::Kind::Result, "0x10006431"}}}));
  auto port = make_openocd_debug_port(connect(server));
  auto memory = port->memory_ap(0);
  ASSERT_TRUE(memory.ok());
  EXPECT_EQ(*(*memory)->read_word32(0xE004'2000), 0x1000'6431u);
  // Access port 0 is the only one offered.
  EXPECT_FALSE(port->memory_ap(1).ok());
}

// What one erase-and-flash run leaves behind: the status of the last step tried, the commands the
// server received and the progress lines printed.
struct Flashing {
  Status status;
  std::vector<std::string> commands, lines;
};

// Erases, then flashes only if the erase succeeded, so a failed erase comes back as the status
// with nothing of the flash in the commands or lines. Entries in the table make single commands
// fail.
Flashing erase_and_flash(const std::string& chip, std::map<std::string, TclReply> table) {
  FakeTclServer server(replies(std::move(table)));
  auto session = make_openocd_session(connect(server), chip);
  auto [out, lines] = make_channel<std::string>();
  Status status = session->erase_chip(erase_progress_callback(out));
  if (status) {
    // The blank and the bracket in the path make quoting necessary. openocd is given the image by
    // its path alone, so the segment bytes never show up in the commands.
    const ElfImage image{"/tmp/my fw]/stm32_firmware", {{0x0800'0000, std::vector<std::uint8_t>(3000)},
                                                         {0x0800'1000, std::vector<std::uint8_t>(1096)}}};
    status = session->flash(image, flash_progress_callback(out));
  }
  return {status, server.commands(), test::drain(lines)};
}

TEST(OpenocdSession, EraseAndFlashWithSynthesisedProgress) {
  const auto f4 = erase_and_flash("STM32F411CE", {});
  ASSERT_TRUE(f4.status.ok()) << f4.status.error();
  // Erase, write and verify each begin with their own reset and halt, so none depends on the state
  // the step before left the core in.
  EXPECT_EQ(f4.commands, (std::vector<std::string>{
                             "reset halt; wait_halt 100",
                             "stm32f2x mass_erase 0",
                             "reset halt; wait_halt 100",
                             "flash write_image erase {/tmp/my fw]/stm32_firmware} 0 elf",
                             "reset halt; wait_halt 100",
                             "verify_image {/tmp/my fw]/stm32_firmware} 0 elf",
                         }));
  // openocd answers a long command only once, at its end, so there is nothing to report between
  // 0.0% and 100.0%. Bar lines end in a carriage return so that the next one is drawn over them;
  // closing lines end in a line feed. The trailing blanks are part of the comparison.
  EXPECT_EQ(f4.lines, (std::vector<std::string>{
                          "# Chip erased." + std::string(19, ' ') + "\n",
                          "# Flashing... [--------------------] 0.0% \r",
                          "# Flashing... [####################] 100.0% \r",
                          "# Flashing ... Done." + std::string(9, ' ') + "\n",
                          "# Verifying... [--------------------] 0.0% \r",
                          "# Verifying... [####################] 100.0% \r",
                          "# Verification complete." + std::string(6, ' ') + "\n",
                      }));

  // Another family, another flash driver. Index 1 is the erase, since index 0 is the halt before
  // it.
  const auto g4 = erase_and_flash("STM32G431KB", {});
  ASSERT_TRUE(g4.status.ok());
  EXPECT_EQ(g4.commands[1], "stm32l4x mass_erase 0");
}

TEST(OpenocdSession, ErrorsPassThrough) {
  // With the erase refused, the flash is not tried either, which is why no flashing line appears.
  const auto erase = erase_and_flash("STM32F411CE", {{"stm32f2x mass_erase 0", {TclReply::Kind::Error, "stm32x device protected"}}});
  ASSERT_FALSE(erase.status.ok());
  EXPECT_EQ(erase.status.error(), "stm32x device protected");
  EXPECT_TRUE(erase.lines.empty()) << "a failed erase closes no line";

  const auto flash = erase_and_flash(
      "STM32F411CE", {{"flash write_image erase {/tmp/my fw]/stm32_firmware} 0 elf",
                       {TclReply::Kind::Error, "couldn't open /tmp/my fw]/stm32_firmware"}}});
  ASSERT_FALSE(flash.status.ok());
  EXPECT_EQ(flash.status.error(), "couldn't open /tmp/my fw]/stm32_firmware");
  // The bar stays at its start: neither 100.0% nor "Done" may be shown for a write that failed.
  EXPECT_EQ(flash.lines.back(), "# Flashing... [--------------------] 0.0% \r");
  // The four are halt, erase, halt and write.
  EXPECT_EQ(flash.commands.size(), 4u) << "no verify after a failed write";

  // The failing text is the same for every halt, so the very first one, before the erase, already
  // ends the run.
  const auto halt = erase_and_flash("STM32F411CE", {{"reset halt; wait_halt 100", {TclReply::Kind::Error, "timed out while waiting for target halted"}}});
  EXPECT_EQ(halt.status.error(), "timed out while waiting for target halted");
}

TEST(OpenocdSession, BrokenExchanges) {
  // These cases call the client directly, without a session, so that they can choose a short
  // timeout and see the error as the client words it.
  const struct {
    const char* label;
    TclReply reply;
    std::string error;
  } cases[] = {
      {"a server that never answers", {TclReply::Kind::Silent, ""}, "openocd did not answer within 100 ms"},
      {"a server that closes mid-reply", {TclReply::Kind::CloseMidReply, "0x01 0x02 0x03 0x04"},
       "openocd closed the connection before its reply ended"},
      {"a reply without a result code", {TclReply::Kind::Raw, "garbage"}, "openocd sent an unexpected reply: garbage"},
  };
  for (const auto& c : cases) {
    // Each case gets a new server and client, because a broken exchange leaves a connection that
    // cannot be used for the next case. The reply is the same whatever the command.
    FakeTclServer server([&](std::string_view) { return c.reply; });
    auto client = TclClient::connect(server.port());
    ASSERT_TRUE(client.ok()) << c.label;
    const auto first = client->call("read_memory 0x20000000 8 4", milliseconds{100});
    ASSERT_FALSE(first.ok()) << c.label;
    EXPECT_EQ(first.error(), c.error) << c.label;
  }

  // After a timeout the late reply must not be taken for the next command's.
  FakeTclServer silent([](std::string_view) { return TclReply{TclReply::Kind::Silent, ""}; });
  auto client = TclClient::connect(silent.port());
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->call("version", milliseconds{50}).ok());
  // The client gives the connection up after the first timeout, so the second call reports it as
  // lost and not as another timeout.
  const auto next = client->call("version", milliseconds{50});
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), "The connection to openocd was lost");
}

TEST(OpenocdSession, ACommandHoldingTheTerminatorIsNotSent) {
  FakeTclServer server([](std::string_view) { return TclReply{TclReply::Kind::Result, "0.12.0"}; });
  auto client = TclClient::connect(server.port());
  ASSERT_TRUE(client.ok());
  // Sent as it is, the server would take this for two commands, split at the byte, and give two
  // replies to one call.
  const auto refused = client->call("format %s {a\x1Aset ::pwned 42}", milliseconds{1000});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "A command holding byte 0x1A cannot be sent to openocd");
  EXPECT_EQ(*client->call("version", milliseconds{1000}), "0.12.0") << "the connection stays in step";
  // The refusal happens before anything is written, so the server has seen only the later command.
  EXPECT_EQ(server.commands(), std::vector<std::string>{"version"});
}

TEST(OpenocdSession, NoServer) {
  // Borrows a port number from a server that is destroyed at the end of the block, so nothing
  // listens there when the client connects. The port has to be declared outside the block to
  // outlive the server.
  std::uint16_t port = 0;
  {
    FakeTclServer gone([](std::string_view) { return TclReply{}; });
    port = gone.port();
  }
  const auto client = TclClient::connect(port);
  ASSERT_FALSE(client.ok());
  // Only the start is compared, because the reason that follows comes from the system.
  EXPECT_TRUE(client.error().starts_with("Cannot connect to 127.0.0.1:" + std::to_string(port))) << client.error();
}

}  // namespace
}  // namespace qv
