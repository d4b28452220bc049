// The standard-program generator beside the compiler that reads its output:
// stdprog_gen on a 20,000-line generator script (program, choice, form,
// group, field and zoom sections with statement words and comment blocks)
// and vic compiling the generated source, each as a user runs it. The
// ratio generator / compiler is printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "sg/tests/sg_fixture.h"

namespace {

std::string script_text()
{
    std::string s = "| the program's data\ndeclaration:\nlong counter\nstring text$(40)\n";
    int fields = 0;
    while (std::count(s.begin(), s.end(), '\n') < 20000 - 12) {
        std::string n = std::to_string(++fields);
        s += "| field " + n + "\nfield.f" + n + ":\nbefore.input:\n  counter = counter + " + n +
             "\n  text$ = \"value " + n + "\"\ncheck.input:\n  counter = counter * 2\n  counter = counter / 2\n  counter = 0\n"
             "after.field:\n  counter = counter - 1\n";
    }
    s += "before.program:\n  counter = 0\nchoice.start.set:\non.choice:\n  counter = 1\n"
         "functions:\nfunction helper()\n{\n  counter = 2\n}\n";
    return s;
}

std::map<std::string, double> best;
bool failed = false;

}  // namespace

int main(int argc, char **argv)
{
    auto root = std::make_unique<sg_test::SgRoot>();
    std::string src = root->root.path("src");
    root->source("big.s", script_text());
    const std::string bin = vse_test::bin_dir();
    auto gen = root->gen({"-s", "big.s"});
    auto vic = root->vic({"big.g"});
    if (gen.status != 0 || vic.status != 0) {
        fprintf(stderr, "stdprog_gen or vic failed on the script:\n%s%s%s\n", gen.err.c_str(), vic.out.c_str(),
                vic.err.c_str());
        return 1;
    }
    bench_register_run("stdprog_gen/20000_lines", {bin + "/stdprog_gen", "-s", "big.s"}, src, &best, &failed, 10);
    bench_register_run("vic/its_output", {bin + "/vic", "big.g"}, src, &best, &failed, 10);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!failed && best.count("stdprog_gen/20000_lines") && best.count("vic/its_output"))
        printf("stdprog_gen / vic: %.3f (goal <= 0.2)\n", best["stdprog_gen/20000_lines"] / best["vic/its_output"]);
    return failed ? 1 : 0;
}
