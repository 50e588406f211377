// An `openocd` first on PATH that the openocd backend starts as it starts the real
// one, for what the real one cannot be made to do without a board: hang, die, stop
// answering or fail a given command. It serves every Tcl connection at once (so a
// second connection is seen even while the first waits for a slow command), logs
// "Error: a start-up complaint" as it starts, and records each command as it arrives
// with the wall-clock time in milliseconds.
//
// Rules, one per line "regex<TAB>action", are read again for every command; the first
// whose regex matches the command decides:
//   ok TEXT        the result TEXT
//   fail TEXT      a handler failure: "Error: TEXT" logged, code -4 without text
//   delay MS       the result "" after MS ms; this connection waits, the others do not
//   busy MS        the result "" after MS ms, answering no connection meanwhile (as
//                  openocd, which runs one command at a time); arrivals are still logged
//   hang           no answer ever
//   die CODE       "Error: dying" logged, then exit with CODE
//   unlisten MS CODE  the Tcl port closed (new connections are refused), the result "",
//                  and exit with CODE MS ms later: how a dying openocd looks to a
//                  connection made while it ends
//   stop           SIGSTOP to itself
// The backend's query of the token on its command line is answered with that token and
// not recorded: it is how the backend tells its own openocd from another server.
// The rule "^startup$" with "fail TEXT" makes it log "Error: TEXT" and end at start;
// with "delay MS" it opens its Tcl port only MS ms after it started (a slow attach).
// Without a rule: "1" for was_examined, zeros for read_memory, "" for the rest.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platforms/stm32/probe/probe_backend.h"
#include "support/path_first.h"

namespace qv::test {

// The probe a test lists as connected when the backend is to start the fake.
inline const ProbeInfo k_fake_probe{"ST-LINK", 0x0483, 0x374B, "QVFAKE0001", "ST-LINK"};

class FakeOpenocd {
 public:
  FakeOpenocd() : root_(std::filesystem::temp_directory_path() / ("qv-fake-openocd-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "openocd") << k_script;
    std::filesystem::permissions(root_ / "openocd", std::filesystem::perms::owner_all);
    rules({});
    std::ofstream{log_path()};
    path_.put_first(root_);
    setenv("QV_FAKE_OPENOCD_RULES", (root_ / "rules").c_str(), 1);
    setenv("QV_FAKE_OPENOCD_LOG", log_path().c_str(), 1);
    setenv("QV_FAKE_OPENOCD_PID", (root_ / "pid").c_str(), 1);
  }
  ~FakeOpenocd() {
    unsetenv("QV_FAKE_OPENOCD_RULES");
    unsetenv("QV_FAKE_OPENOCD_LOG");
    unsetenv("QV_FAKE_OPENOCD_PID");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeOpenocd(const FakeOpenocd&) = delete;
  FakeOpenocd& operator=(const FakeOpenocd&) = delete;

  // Replaces the rules: {regex, action} pairs.
  void rules(const std::vector<std::pair<std::string, std::string>>& rules) const {
    std::ofstream file(root_ / "rules.new");
    for (const auto& [pattern, action] : rules) file << pattern << '\t' << action << '\n';
    file.close();
    std::filesystem::rename(root_ / "rules.new", root_ / "rules");
  }

  struct Received {
    std::int64_t at_ms;  // wall clock
    int connection;      // numbered from 1 in accept order, over every fake started
    std::string command;
  };
  std::vector<Received> received() const {
    std::vector<Received> commands;
    std::ifstream file(log_path());
    for (std::string line; std::getline(file, line);) {
      std::istringstream fields(line);
      Received r;
      fields >> r.at_ms >> r.connection;
      std::getline(fields >> std::ws, r.command);
      commands.push_back(std::move(r));
    }
    return commands;
  }
  // The pid of the fake started last.
  int pid() const {
    int pid = 0;
    std::ifstream(root_ / "pid") >> pid;
    return pid;
  }

  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::filesystem::path log_path() const { return root_ / "received"; }

  static constexpr const char* k_script = R"PERL(#!/usr/bin/perl
use strict; use warnings;
use IO::Socket::INET; use IO::Select; use Time::HiRes qw(time);
$| = 1;
my ($rules_path, $log_path) = ($ENV{QV_FAKE_OPENOCD_RULES}, $ENV{QV_FAKE_OPENOCD_LOG});
if (open(my $p, '>', $ENV{QV_FAKE_OPENOCD_PID})) { print $p $$; close $p; }
my ($port, $token);
for (@ARGV) { $port = $1 if /^tcl_port (\d+)$/; $token = $1 if /^set qv_start_token (\S+)$/; }
if (open(my $l, '>>', $log_path)) { printf $l "%d 0 startup\n", int(time() * 1000); close $l; }
if (rule_for('startup') =~ /^delay (\d+)$/) { select(undef, undef, undef, $1 / 1000); }
sub rule_for {
  my ($command) = @_;
  open(my $f, '<', $rules_path) or return '';
  while (my $line = <$f>) {
    chomp $line;
    my ($re, $action) = split(/\t/, $line, 2);
    return $action if defined $action && $command =~ /$re/;
  }
  return '';
}
sub escaped { my ($t) = @_; $t =~ s/\\/\\\\/g; $t =~ s/\x1A/\\z/g; return $t; }
my $server = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $port, Listen => 8, ReuseAddr => 1)
  or die "Error: cannot listen\n";
print STDERR "Info : Listening on port $port for tcl connections\n";
print STDERR "Error: a start-up complaint\n";
my $startup = rule_for('startup');
if ($startup =~ /^fail (.*)$/) { print STDERR "Error: $1\n"; exit 1; }
my $select = IO::Select->new($server);
my (%pending, %queue, %due, %number);
my $busy_until = 0;
my ($exit_at, $exit_code);
my $serial = 0;
if (open(my $c, '<', "$log_path.count")) { $serial = <$c> // 0; close $c; }
sub answer {
  my ($sock, $code, $text) = @_;
  print $sock "$code " . escaped($text) . "\x1A";
}
sub arrive {
  my ($sock) = @_;
  while ($pending{$sock} =~ s/^(.*?)\x1A//s) {
    my $script = $1;
    my $command = $script =~ /^format "%d %s" \[catch \{(.*)\} qv_result\] \[string map/s ? $1 : $script;
    if ($command eq 'if {[info exists qv_start_token]} {set qv_start_token}') { push @{$queue{$sock}}, 'token?'; next; }
    if (open(my $l, '>>', $log_path)) {
      printf $l "%d %d %s\n", int(time() * 1000), $number{$sock}, $command =~ s/\n/ /gr;
      close $l;
    }
    push @{$queue{$sock}}, $command;
  }
}
sub serve {
  my ($sock) = @_;
  while (!exists $due{$sock} && time() >= $busy_until && @{$queue{$sock} // []}) {
    my $command = shift @{$queue{$sock}};
    if ($command eq 'shutdown') { print $sock "\x1A"; exit 0; }
    if ($command eq 'token?') { print $sock ($token // '') . "\x1A"; next; }
    my $rule = rule_for($command);
    if ($rule =~ /^ok ?(.*)$/) { answer($sock, 0, $1); }
    elsif ($rule =~ /^fail (.*)$/) { print STDERR "Error: $1\n"; answer($sock, -4, ''); }
    elsif ($rule =~ /^delay (\d+)$/) { $due{$sock} = time() + $1 / 1000; }
    elsif ($rule =~ /^busy (\d+)$/) { $due{$sock} = $busy_until = time() + $1 / 1000; }
    elsif ($rule eq 'hang') { $due{$sock} = 1e300; }
    elsif ($rule =~ /^die (\d+)$/) { print STDERR "Error: dying\n"; exit $1; }
    elsif ($rule =~ /^unlisten (\d+) (\d+)$/) {
      if (!defined $exit_at) {
        $select->remove($server);
        close $server;
        ($exit_at, $exit_code) = (time() + $1 / 1000, $2);
      }
      answer($sock, 0, '');
    }
    elsif ($rule eq 'stop') { kill 'STOP', $$; answer($sock, 0, ''); }
    elsif ($command =~ /was_examined$/) { answer($sock, 0, '1'); }
    elsif ($command =~ /read_memory \S+ (\d+) (\d+)$/) { answer($sock, 0, join(' ', ('0x0') x $2)); }
    else { answer($sock, 0, ''); }
  }
}
for (;;) {
  exit $exit_code if defined $exit_at && time() >= $exit_at;
  my $wait = 0.05;
  for my $sock ($select->handles) {
    next if $sock == $server;
    if (exists $due{$sock} && $due{$sock} <= time()) { delete $due{$sock}; answer($sock, 0, ''); }
    serve($sock);
  }
  for my $sock ($select->can_read($wait)) {
    if ($sock == $server) {
      my $client = $server->accept or next;
      $select->add($client);
      $pending{$client} = '';
      $number{$client} = ++$serial;
      if (open(my $c, '>', "$log_path.count")) { print $c $serial; close $c; }
      next;
    }
    my $n = sysread($sock, my $buffer, 65536);
    if (!$n) { $select->remove($sock); delete $pending{$sock}; delete $queue{$sock}; delete $due{$sock}; close $sock; next; }
    $pending{$sock} .= $buffer;
    arrive($sock);
    serve($sock);
  }
}
)PERL";

  std::filesystem::path root_;
  PathFirst path_;
};

}  // namespace qv::test
