// Log listeners fed by the VM's error paths: another process's SQL error
// messages, run-time errors it is shown and runtime-log reports become
// mesg elements of its log, unless error.bypass keeps the SQL errors out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/mb/zss_locale.h"
#include "lib/xml/xml_model.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/vdb_sql.h"
#include "mir/mir/xml_listen.h"

namespace {

struct XmlListen : bi_test::Call {
    std::unique_ptr<ProcessHeader> watched_owned = std::make_unique<ProcessHeader>();
    ProcessHeader &watched = *watched_owned;
    int saved_iso = 0;

    void SetUp() override
    {
        Call::SetUp();
        saved_iso = is_iso88591;
        is_iso88591 = 1;
        process.xml_context = xmlCreateContext(process.memory_id);
        add_process_to_table(&process);
        watched.pid = 4;
        watched.state = PROC_RUN;
        watched.memory_id = mal_reserve_id(0, 16384);
        watched.xml_context = xmlCreateContext(watched.memory_id);
        add_process_to_table(&watched);
        ASSERT_EQ(l("xmlinstallloglistener", {lng(watched.pid)}), 0);
    }
    void TearDown() override
    {
        call("xmldeinstallloglistener", {lng(watched.pid)});
        remove_process_from_table(&watched);
        remove_process_from_table(&process);
        xmlDeleteContext(watched.xml_context);
        xmlDeleteContext(process.xml_context);
        mal_free_id(watched.memory_id);
        is_iso88591 = saved_iso;
        Call::TearDown();
    }
    // Runs f as the watched process: what it is shown is its own.
    template <typename F>
    void as_watched(F f)
    {
        ProcessHeader *saved = proces_header;
        proces_header = &watched;
        testing::internal::CaptureStderr();
        f();
        testing::internal::GetCapturedStderr();
        proces_header = saved;
    }
    // The collected log as "name=text" lines, from a copy in the caller's context.
    std::string collected()
    {
        int32_t copy = l("xmlgetlog", {lng(watched.pid)});
        std::string out;
        for (int32_t n = copy; n; n = xmlGetRSib(n)) {
            char text[256] = "";
            xmlGetData(xmlGetFChild(n), text, sizeof text);
            out += std::string(xmlGetNameValue(n)) + "=" + text + "\n";
        }
        if (copy) xmlDeleteList(copy, 0, process.xml_context);
        return out;
    }
};

TEST_F(XmlListen, CollectsAnotherProcessesErrorMessages)
{
    as_watched([] { mir_sql_error(1, "Table 'tx' unknown (error 206)"); });
    as_watched([this] {
        char buffer[4];
        VmValueCell *long_text = str("abcdef");
        long_text->name = "t";
        _get_sval(long_text, buffer, sizeof buffer, 0);
    });
    log_set_hook(xl_runtime_log_hook);
    as_watched([] { log_mesg(__FILE__, __LINE__, "test", LOG_DEST_HOOK, "report %d", 7); });
    log_set_hook(nullptr);
    // What the installer itself is shown is not the watched process's.
    testing::internal::CaptureStderr();
    mir_sql_error(2, "the installer's own");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(collected(),
              "mesg(1.1)=Table 'tx' unknown (error 206)\n"
              "mesg(1.2)=Possible cut of in _get_sval(t)\n\n"
              "mesg(1.3)=report 7\n");
}

TEST_F(XmlListen, ErrorBypassKeepsSqlErrorsOut)
{
    VmValueCell *bypass = lng(1);
    bypass->name = "error.bypass";
    hash_link(_cpu.symbol_hash, bypass);
    as_watched([] { mir_sql_error(1, "suppressed"); });
    EXPECT_EQ(collected(), "");
    bypass->value.l = 0;
    as_watched([] { mir_sql_error(2, "shown"); });
    EXPECT_EQ(collected(), "mesg(1.1)=shown\n");
}

}  // namespace
