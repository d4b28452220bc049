// A shell command run in a tmux pane of 80x24 on a private socket, as a user
// runs the terminal tools: the line settings are saved with stty -a before
// and after the command, its exit status and pid are written to files of
// the work folder, keys are typed with send-keys, and the server is killed
// at the end.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace tool_test {

inline std::string build_dir()
{
    const char *b = std::getenv("VSE_BUILD_DIR");
    return b ? b : ".";
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Pane {
public:
    // `command` runs under sh in the root's tmp folder with TERM, TERMINF and
    // VSE set; "$B" is the folder of the build's programs.
    Pane(const vse_test::VseRoot &root, const std::string &command, const std::string &term = "vt100",
         const std::string &terminf = "")
        : root_(root), socket_(root.path("tmp/tmux" + std::to_string(next_socket()++) + ".sock"))
    {
        std::string w = root.path("tmp");
        std::string script = "cd " + w + "; stty -a > " + w + "/stty.before; B=" + build_dir() +
                             "/bin; export B; " + command + "; echo $? > " + w + "/exit.tmp; stty -a > " +
                             w + "/stty.after; mv " + w + "/exit.tmp " + w + "/exit; sleep 60";
        root.write("tmp/run.sh", script);
        std::string env = "env TERM=" + term + " LINES=24 TERMINF=" +
                          (terminf.empty() ? build_dir() + "/lib/terminf" : terminf) + " VSE=" + root.root() +
                          " sh " + w + "/run.sh";
        started_ = tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "t", env}).status == 0;
    }
    ~Pane() { tmux({"kill-server"}); }
    bool started() const { return started_; }

    vse_test::ProgramResult tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
        return vse_test::run_program("/usr/bin/tmux", args);
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
    // The pane with its attributes and colours as escape sequences.
    std::string screen_with_attributes() { return tmux({"capture-pane", "-e", "-p", "-t", "t"}).out; }
    // The pane once it shows `text` (at most 10 s); the last capture otherwise.
    std::string wait_for(const std::string &text)
    {
        std::string s;
        for (int i = 0; i < 200; i++) {
            s = screen();
            if (s.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return s;
    }
    void keys(const std::vector<std::string> &k)
    {
        for (const std::string &key : k) {
            tmux({"send-keys", "-t", "t", key});
            // An escape alone is only taken once the sequence time-out passed.
            std::this_thread::sleep_for(std::chrono::milliseconds(key == "Escape" ? 1200 : 60));
        }
    }
    void type(const std::string &text) { tmux({"send-keys", "-t", "t", "-l", text}); }
    // Whether the pane is on the alternate screen and its cursor keys in
    // application mode: "0 0" for a terminal put back.
    std::string flags()
    {
        std::string f = tmux({"display", "-p", "-t", "t", "#{alternate_on} #{keypad_cursor_flag}"}).out;
        while (!f.empty() && f.back() == '\n') f.pop_back();
        return f;
    }
    // The command's exit status once it ended; -1 when it did not within 15 s.
    int wait_exit()
    {
        for (int i = 0; i < 300; i++) {
            if (root_.exists("tmp/exit"))
                return std::atoi(root_.read("tmp/exit").c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    bool stty_kept() { return !root_.read("tmp/stty.before").empty() && root_.read("tmp/stty.before") == root_.read("tmp/stty.after"); }
    std::string file(const std::string &name) { return root_.read("tmp/" + name); }
    // Sends a signal to the pid the command wrote to tmp/pid.
    bool signal(int sig)
    {
        for (int i = 0; i < 100 && !root_.exists("tmp/pid"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int pid = std::atoi(root_.read("tmp/pid").c_str());
        return pid > 1 && kill(pid, sig) == 0;
    }

private:
    // Each pane has a server of its own: a killed one may still hold its socket.
    static int &next_socket()
    {
        static int n = 0;
        return n;
    }
    const vse_test::VseRoot &root_;
    std::string socket_;
    bool started_ = false;
};

}  // namespace tool_test
