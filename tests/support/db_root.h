// A throw-away installation root with the embedded database, set up as a
// site sets one up: the user file (company 100), the file-device table, the
// compiler's standard includes, a domain list and table dumps below obj/,
// lib/tabledef<release> naming `informix`, an lib/ipc_info line that starts
// this build's dbdrv_ifx, the driver's lib/informix/inf_users and inf_groups
// with passwords scrambled by `encrypt`, and a shared-memory area made by
// `shmadmin -i` (removed again by `shmadmin -k` in the destructor, which
// also checks that no System V object is left behind).
//
// Tables live in $VSE/db/informix/<group>.db, made empty by the fixture. Until the driver creates
// tables itself, `create_table` makes one with `sqlite3`, with the names the
// driver uses ("t<table><company>" with columns "t_<table>_<field>"), and
// `sql` reads rows back with `sqlite3`.
//
// Every test program that uses it runs in an IPC namespace of its own
// (vic_test::private_ipc, called by the constructor): the programs the test
// starts inherit it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"

namespace vse_test {

class DbRoot {
public:
    // group: the database (and table owner) of the driver's user.
    explicit DbRoot(const std::string &group = "stock");
    ~DbRoot();
    DbRoot(const DbRoot &) = delete;
    DbRoot &operator=(const DbRoot &) = delete;

    const std::string &group() const { return group_; }
    // The operating-system user (lower case), the user of the user file and
    // of the driver's users file.
    const std::string &user() const { return user_; }
    // The database file of the group.
    std::string database() const;

    // Dictionary dumps below obj/: the domain list of a package
    // ("tc" -> obj/dtc.pd/dtc.pd) and the dump of a table ("tccom000" ->
    // obj/dtccom/dtccom000).
    void domains(const std::string &package, const std::string &text) const;
    void table_dump(const std::string &table, const std::string &text) const;

    // Makes "t<table><company>" with sqlite3: columns is the column list of
    // the CREATE TABLE text (named as the driver names them), unique the
    // columns of the primary index (none: no index). false with the reason
    // in *error.
    bool create_table(const std::string &table, int company, const std::string &columns,
                      const std::string &unique = "", std::string *error = nullptr) const;
    // Runs SQL on the group's database with sqlite3; its output ("a|b" per
    // row). status is sqlite3's exit status.
    ProgramResult sql(const std::string &text) const;

    // The compiler, in the root's src folder.
    ProgramResult vic(const std::vector<std::string> &args) const { return vroot_.vic(args); }
    // vic -o <object> <object>.4gl of a source text.
    ProgramResult compile(const std::string &object, const std::string &source) const;
    // Headless vshell -server -install -logfile L -keeplog <object> in the
    // src folder, with env added to the environment; the logged messages in
    // *messages, one per line, the whole log in *log.
    ProgramResult vshell(const std::string &object, std::string *messages, std::string *log = nullptr,
                         const std::map<std::string, std::string> &env = {}, int timeout = 60) const;
    // The driver's process log and its SQL log (DBSLOG_NAME, when set).
    std::string driver_log() const;

    // Every table audited: the tabledef line ends in ":Y", ipc_info starts
    // this build's dbdrv_aud as `audit`, lib/auditdef6.2 puts the trails
    // below audit/ of the root, and the transaction-notification table
    // xqaud110 (its dictionary dump and "txqaud110000") is there. false
    // with the reason in *error.
    bool audit_setup(std::string *error = nullptr);

    VseRoot &root() { return vroot_.root; }
    const VseRoot &root() const { return vroot_.root; }
    bool ok() const { return ok_; }
    const std::string &setup_error() const { return error_; }

private:
    vic_test::VicRoot vroot_{false};
    std::string group_, user_;
    bool ok_ = false, area_ = false;
    std::string error_;
    std::set<long> shm_before_, sem_before_;
};

}  // namespace vse_test
