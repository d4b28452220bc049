// Tool bars and their buttons (see ds_bar.h).
#include "mir/ds_link/ds_bar.h"

#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"

namespace {

// Both conditions are needed: the status must be exactly 1 and a server type must be set. Each
// operation here tests this before it starts a request.
bool sending() { return ds_server_is_running == 1 && ds_user_pref.server_type != DS_SERVER_NONE; }

// Two arguments have a value that leaves them out: parent -1 and id 0 are not sent, so
// ds_destroy_bar() sends only type, process and object. Parent 0 is still sent.
void bar_request(int type, int pid, int object, int parent, int id, int value)
{
    if (!sending()) return;
    DsSetRequest(type, pid, object);
    if (parent >= 0) DsSetAttribute(DsNparent, parent);
    if (id) DsSetAttribute(id, value);
    DsSendRequest();
}

}  // namespace

int ds_create_bar(int pid, int parent, int, int attribute)
{
    int id = DsAllocID();
    // The id is allocated before this test, so the caller gets an id even when there is no display
    // and nothing is sent.
    if (!sending()) return id;
    DsSetRequest(DsMsgCreateObject, pid, id);
    DsSetAttribute(DsNobjectType, DsCspeedBar);
    DsSetAttribute(DsNparent, parent);
    DsSetAttribute(DsNattribute, attribute);
    DsSendRequest();
    return id;
}

void ds_destroy_bar(int pid, int bar) { bar_request(DsMsgDestroyObject, pid, bar, -1, 0, 0); }

void ds_change_bar_attr(int pid, int bar, int attribute)
{
    bar_request(DsMsgChangeObject, pid, bar, -1, DsNattribute, attribute);
}

void ds_create_bar_button(int pid, int bar, int return_value, int, const char *name, int attribute)
{
    if (!sending()) return;
    // The return value doubles as the button's id; the item functions below must be given the same
    // number, with the bar as parent.
    DsSetRequest(DsMsgCreateSubObject, pid, return_value);
    DsSetAttribute(DsNparent, bar);
    DsSetAttribute(DsNobjectType, DsCspeedBarButton);
    DsSetAttribute(DsNname, name ? name : "");
    DsSetAttribute(DsNattribute, attribute);
    DsSetAttribute(DsNreturnValue, return_value);
    DsSendRequest();
}

void ds_change_bar_item_attr(int pid, int bar, int item, int attribute)
{
    bar_request(DsMsgChangeSubObject, pid, item, bar, DsNattribute, attribute);
}

void ds_destroy_bar_item(int pid, int bar, int item) { bar_request(DsMsgDestroySubObject, pid, item, bar, 0, 0); }
