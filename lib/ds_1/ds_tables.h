// The display protocol's type tables: names and data types of message types,
// object classes, attributes, event types with their mask bits, and signals;
// their lookups, the table checks run before a connection's first message,
// and the trace switches.
//
// Invariant: entry i of every table describes id i (the checks prove it for
// messages, attributes, objects and the event-mask table); lookups outside a
// table's range report an error and return a fallback, never fail.
#pragma once

#include <cstdint>

#include "headers/ds_proto.h"

struct DsMessageEntry {
    int id;
    const char *name;
};
struct DsObjectEntry {
    int id;
    const char *name;
};
struct DsAttributeEntry {
    int id;
    int data_type;   // DsAttributeDataType
    const char *name;
};
struct DsEventEntry {
    int id;
    const char *name;
};
struct DsMaskEntry {
    int event_type;
    uint32_t mask;
    const char *name;
};
struct DsSignalEntry {
    int number;
    const char *name;
};

extern const DsMessageEntry ds_messages[DsNumMessageTypes];
extern const DsObjectEntry ds_object_types[DsNumObjectClasses];
extern const DsObjectEntry ds_gpart_sub_classes[13];
extern DsAttributeEntry ds_attribute_types[DsNumAttributes];
extern const DsEventEntry ds_event_types[DsNumEventTypes];
extern const DsMaskEntry ds_mask_table[DsNumEventTypes];
extern const DsSignalEntry ds_signal_types[DsNumSignalTypes];

// Counts set by the table checks (0 before).
extern int ds_num_messages, ds_num_attributes, ds_num_objects, ds_num_events;
// Presence masks: one bit per attribute id, allocated by
// DsCheckAttributeTypeTable (46 bytes each).
extern unsigned char *ds_attr_write_mask, *ds_attr_read_mask;
extern int ds_attr_mask_size;

const char *DsMessageName(int type);
const char *DsObjectTypeName(int object_class);
const char *DsAttributeName(int id);
int DsDataTypeOfAttribute(int id);
const char *DsEventTypeName(int type);
const char *DsEventMaskName(int type);
uint32_t DsEventMask(int type);
const char *DsSignalName(int number);
const char *DsSubObjectTypeName(int parent_class, int sub_class);
int DsIsObject(int object_class);
int DsGetNumEventTypes(void);
void DsSetOldVshell(void);
int DsIsOldVshell(void);

int DsCheckMessageTypeTable(void);
int DsCheckAttributeTypeTable(void);
int DsCheckObjectTypeTable(void);
int DsCheckEventTypeTable(void);
// The four checks in the VM's order; 1 when all passed.
int DsCheckTables(void);

// Mask bits (ids outside 0..367 are ignored, a test gives 0).
void DsMaskClear(unsigned char *mask);
int DsMaskTestAndSet(unsigned char *mask, int id);   // the bit before it was set
int DsMaskTest(const unsigned char *mask, int id);

// Trace switches, all off at start.
extern int _ds_print_message, _ds_print_event, _ds_auto_flush, _ds_synchronize;
void DsMessagePrint(int on);
void DsMessagePrintSwitch(void);
int DsIsMessagePrintOn(void);
void DsEventPrint(int on);
void DsEventPrintSwitch(void);
int DsIsEventPrintOn(void);
void DsAutoFlushSwitch(void);
void DsSynchronize(int on);
int DsIsServerSynchronized(void);
