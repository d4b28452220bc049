// SHA-1 hash states behind per-process handles, and the base64 codec.
//
// The table starts with three slots on the first sha.create and doubles
// when full; free slots are taken from the highest index down, so the first
// handles of a process are 2, 1, 0 and then 3.
#include "mir/mir/bi_hash.h"

#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/security/base64.h"
#include "lib/security/sha1.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// The process header's hash_state points here. slots holds capacity pointers, and a null pointer
// marks a free handle.
struct ShaTable {
    int32_t capacity;
    SecureHash **slots;
};

constexpr int SHA_FIRST_CAPACITY = 3;
constexpr int SHA_DIGEST_SIZE = 20;
// Zero-filled blocks of the process's group, each freeable by itself.
constexpr int SHA_FLAGS = MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO;

int sha_memory_id() { return proces_header ? proces_header->memory_id : 0; }

ShaTable *sha_table() { return proces_header ? static_cast<ShaTable *>(proces_header->hash_state) : nullptr; }

// A handle inside the table whose slot is empty also gives null, so one pointer test covers every
// handle that is to be ignored.
SecureHash *sha_state(int argc)
{
    ShaTable *t = sha_table();
    if (!t || argc < 1) return nullptr;
    int32_t h = get_lval(vm_arg(1));
    if (h < 0 || h >= t->capacity) return nullptr;
    return t->slots[h];
}

// The data and byte size of a destination string; false (after a run-time
// error for a value that is no string) when there is none.
bool sha_destination(VmValueCell *c, char **data, int32_t *size)
{
    if (!c || !(c->flags & SYM_STRING)) {
        mul_vsh_error("%s", MR_TYPEMIS);
        return false;
    }
    if (!c->value.p.data) {
        zero_error_handler(c, "destination");
        return false;
    }
    return get_adrs_and_size(c, data, size) == 0;
}

int sha_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

}  // namespace

// Gives -1 without a running process, and the caller then still owns the state. Otherwise the
// table keeps the pointer until sha_destroy frees it.
int IdFromSecureHashState(SecureHash *state)
{
    if (!proces_header) return -1;
    int id = sha_memory_id();
    ShaTable *t = sha_table();
    if (!t) {
        t = static_cast<ShaTable *>(mal_allocater(sizeof(ShaTable), SHA_FLAGS, id));
        t->capacity = SHA_FIRST_CAPACITY;
        t->slots = static_cast<SecureHash **>(mal_allocater(long(sizeof(SecureHash *)) * t->capacity, SHA_FLAGS, id));
        proces_header->hash_state = t;
    }
    // Null is the only mark of a free slot, so the zero fill in SHA_FLAGS matters for a new table
    // and for the upper half of a grown one.
    for (int i = t->capacity - 1; i >= 0; --i)
        if (!t->slots[i]) {
            t->slots[i] = state;
            return i;
        }
    // No slot is free. Capacity 3 becomes 6 and the state gets handle 3; the next two get 5 and 4,
    // and the one after that doubles the table to 12 and gets 6. Handles already given out keep
    // their index.
    int old = t->capacity;
    auto **grown = static_cast<SecureHash **>(mal_allocater(long(sizeof(SecureHash *)) * old * 2, SHA_FLAGS, id));
    std::memcpy(grown, t->slots, sizeof(SecureHash *) * size_t(old));
    mal_free(t->slots);
    t->slots = grown;
    t->capacity = old * 2;
    t->slots[old] = state;
    return old;
}

int sha_create(int)
{
    auto *state = static_cast<SecureHash *>(mal_allocater(sizeof(SecureHash), SHA_FLAGS, sha_memory_id()));
    int h = IdFromSecureHashState(state);
    if (h < 0) mal_free(state);
    return sha_long(h);
}

int sha_initialize(int argc)
{
    // sha_create leaves a state merely zero-filled, so this call belongs before the first
    // sha_add_data.
    if (SecureHash *s = sha_state(argc)) SecureHash_Initialize(s);
    return 5;
}

int sha_add_data(int argc)
{
    SecureHash *s = sha_state(argc);
    if (!s || argc < 2) return 5;
    char *data = nullptr;
    int length = 0;
    if (get_sval(vm_arg(2), &data, &length, 0) == 0 && data && length > 0)
        SecureHash_AddData(s, data, size_t(length));
    return 5;
}

int sha_compute_output(int argc)
{
    SecureHash *s = sha_state(argc);
    if (s && argc >= 2) {
        char *out;
        int32_t size;
        // The destination is checked before the digest is computed, so a bad one leaves the state
        // as it was. One shorter than 20 bytes gets nothing rather than a cut digest.
        if (sha_destination(vm_arg(2), &out, &size)) {
            const unsigned char *digest = SecureHash_ComputeOutput(s);
            if (size >= SHA_DIGEST_SIZE) std::memcpy(out, digest, SHA_DIGEST_SIZE);
        }
    }
    // The result is 20 even for an ignored handle or an unwritten destination, so it does not
    // signal success.
    return sha_long(SHA_DIGEST_SIZE);
}

int sha_destroy(int argc)
{
    ShaTable *t = sha_table();
    if (!t || argc < 1) return 5;
    int32_t h = get_lval(vm_arg(1));
    if (h < 0 || h >= t->capacity || !t->slots[h]) return 5;
    mal_free(t->slots[h]);
    // The cleared slot makes a second destroy do nothing and lets a later sha.create hand out the
    // same number again.
    t->slots[h] = nullptr;
    return 5;
}

int base64_encode(int argc)
{
    if (argc < 2) return sha_long(0);
    char *data = nullptr;
    int length = 0;
    if (get_sval(vm_arg(1), &data, &length, 0) != 0 || !data) length = 0;
    // Each started group of three bytes takes four characters: 3 bytes need 4, 4 bytes need 8,
    // none need 0. The figure is returned even when the destination is too small, so a program can
    // learn the size it needs.
    int64_t need = 4 * ((int64_t(length) + 2) / 3);
    char *out;
    int32_t size;
    if (sha_destination(vm_arg(2), &out, &size) && need <= size) Base64Encode(data, length, out, size);
    return sha_long(int32_t(need));
}

int base64_decode(int argc)
{
    if (argc < 2) return sha_long(0);
    char *data = nullptr;
    int length = 0;
    if (get_sval(vm_arg(1), &data, &length, 0) != 0 || !data) length = 0;
    char *out;
    int32_t size;
    // Without a usable destination the decoder still runs, with no room to write, and its result
    // goes back to the program.
    if (!sha_destination(vm_arg(2), &out, &size)) return sha_long(Base64Decode(data ? data : "", length, nullptr, 0));
    return sha_long(Base64Decode(data ? data : "", length, out, size));
}
