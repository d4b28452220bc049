// A 4GL session as a user runs it: programs compiled by vic into a
// throw-away root, vshell started by va in a tmux pane of 80x24 on a private
// socket with the terminal type the test names, keys typed with send-keys,
// the screen read back with capture-pane, the line settings saved with
// stty -a before va starts and after it ended, and va's exit status. The
// VM's messages (vsh.mesg$) are read from its log.
//
// Every wait polls with a generous time-out: the machine may be loaded and
// the programs built with the sanitizers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"

namespace va_test {

// The terminal types the descriptions of the build cover.
inline const std::vector<std::string> &terminals()
{
    static const std::vector<std::string> types = {"vt100", "xterm", "screen"};
    return types;
}

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// Up to `n` characters of a line from column `from` (empty past its end).
inline std::string cut(const std::string &line, size_t from, size_t n)
{
    return from < line.size() ? line.substr(from, n) : std::string();
}

class Session {
public:
    // Starts `va <va_options> -- -install -keeplog -logfile <log>
    // <vm_options> <object>` in the root's src folder.
    Session(vic_test::VicRoot &v, const std::string &term, const std::string &object,
            const std::string &va_options = "", const std::string &vm_options = "", const std::string &env = "")
        : Session(v.root, term, object, va_options, vm_options, env)
    {
    }
    // The same on a root made otherwise (a site with its database); its
    // lib/ipc_info gains the VM.
    Session(const vse_test::VseRoot &root, const std::string &term, const std::string &object,
            const std::string &va_options = "", const std::string &vm_options = "", const std::string &env = "")
        : root_(root), dir_(root.path("tmp/" + term + std::to_string(next()++)))
    {
        std::filesystem::create_directories(dir_);
        std::string bin = vse_test::bin_dir();
        std::string terminf = std::filesystem::path(bin).parent_path().string() + "/lib/terminf";
        std::string servers = root.read("lib/ipc_info");
        if (!has(servers, "vshell p ")) root.write("lib/ipc_info", servers + "vshell p " + bin + "/vshell\n");
        std::string script = "cd " + root.path("src") + "; stty -a > " + dir_ + "/stty.before; env VSE=" +
                             root.root() + " TERMINF=" + terminf + " DS_AS=vshell TERM=" + term + " LINES=24 " +
                             env + " " + bin + "/va " + va_options + " -- -install -keeplog -logfile " + dir_ +
                             "/vm.log " + vm_options + " " + object + "; echo $? > " + dir_ + "/exit.tmp; stty -a > " +
                             dir_ + "/stty.after; mv " + dir_ + "/exit.tmp " + dir_ + "/exit; sleep 120";
        root.write(relative("run.sh"), script);
        started_ = tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "va", "sh " + dir_ + "/run.sh"}).status == 0;
    }
    ~Session() { tmux({"kill-server"}); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool started() const { return started_; }

    vse_test::ProgramResult tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-S", dir_ + "/tmux.sock", "-f", "/dev/null"});
        return vse_test::run_program("/usr/bin/tmux", args, "", {}, 60);
    }
    // The pane's text; with `escapes`, its attributes and colours as
    // escape sequences.
    std::string screen(bool escapes = false)
    {
        if (escapes) return tmux({"capture-pane", "-e", "-p", "-t", "va"}).out;
        return tmux({"capture-pane", "-p", "-t", "va"}).out;
    }
    // One line of the pane (0-based).
    std::string line(int row, bool escapes = false)
    {
        std::string s = screen(escapes);
        size_t at = 0;
        for (int i = 0; i < row && at != std::string::npos; i++) {
            at = s.find('\n', at);
            if (at != std::string::npos) at++;
        }
        if (at == std::string::npos) return "";
        size_t end = s.find('\n', at);
        return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    // The pane once it shows `text`; the last capture when it does not
    // within `seconds`.
    std::string wait_for(const std::string &text, int seconds = 40, bool escapes = false)
    {
        std::string s;
        for (auto until = clock::now() + std::chrono::seconds(seconds); clock::now() < until;) {
            s = screen(escapes);
            if (has(s, text)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return s;
    }
    // A tmux format of the pane, e.g. "#{cursor_x},#{cursor_y}".
    std::string pane(const std::string &format)
    {
        std::string out = tmux({"display", "-p", "-t", "va", format}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void keys(const std::vector<std::string> &k)
    {
        for (const std::string &key : k) {
            tmux({"send-keys", "-t", "va", key});
            // A lone escape is taken only once the sequence time-out passed.
            std::this_thread::sleep_for(std::chrono::milliseconds(key == "Escape" ? 1500 : 80));
        }
    }
    void type(const std::string &text) { tmux({"send-keys", "-t", "va", "-l", text}); }

    // The VM's log; `message` found in it as a message line within `seconds`.
    std::string log() { return root_.read(relative("vm.log")); }
    bool wait_log(const std::string &message, int seconds = 40)
    {
        for (auto until = clock::now() + std::chrono::seconds(seconds); clock::now() < until;) {
            if (has(log(), ":" + message + "\n")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // va's exit status once it ended; -1 when it did not within `seconds`.
    int wait_exit(int seconds = 60)
    {
        for (auto until = clock::now() + std::chrono::seconds(seconds); clock::now() < until;) {
            if (root_.exists(relative("exit"))) return std::atoi(root_.read(relative("exit")).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    bool ended() { return root_.exists(relative("exit")); }
    bool stty_kept()
    {
        std::string before = root_.read(relative("stty.before"));
        return !before.empty() && before == root_.read(relative("stty.after"));
    }

private:
    using clock = std::chrono::steady_clock;
    static int &next()
    {
        static int n = 0;
        return n;
    }
    std::string relative(const std::string &name) const
    {
        return std::filesystem::relative(dir_ + "/" + name, root_.root()).string();
    }
    const vse_test::VseRoot &root_;
    std::string dir_;
    bool started_ = false;
};

}  // namespace va_test
