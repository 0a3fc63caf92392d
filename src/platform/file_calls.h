// The system calls the door makes on files, counted one by one and open to
// injected faults: a test makes any of them fail with a chosen errno, or
// stops the process dead at the Nth, without tracing it from outside. A door
// that no test has armed pays one addition per call.
#pragma once
#include <cstdint>

// One kind per system call (opendir stands for the whole directory scan).
enum pf_call_kind : uint8_t {
    PF_CALL_OPEN,
    PF_CALL_CLOSE,
    PF_CALL_READ,
    PF_CALL_PREAD,
    PF_CALL_WRITE,
    PF_CALL_PWRITE,
    PF_CALL_LOCK,  // fcntl with a lock command
    PF_CALL_FCNTL, // fcntl asking for the open flags
    PF_CALL_FTRUNCATE,
    PF_CALL_FSTAT,
    PF_CALL_STAT, // stat and lstat of a path
    PF_CALL_LSEEK,
    PF_CALL_RENAME,
    PF_CALL_LINK,
    PF_CALL_UNLINK,
    PF_CALL_MKDIR,
    PF_CALL_OPENDIR,
    PF_CALL_KINDS
};

constexpr uint32_t pf_call_bit(pf_call_kind kind) {
    return 1u << kind;
}
// The calls that change a file or a name: where a cut or a failure can leave
// the files half changed.
constexpr uint32_t PF_CHANGING_CALLS =
    pf_call_bit(PF_CALL_WRITE) | pf_call_bit(PF_CALL_PWRITE) | pf_call_bit(PF_CALL_FTRUNCATE) |
    pf_call_bit(PF_CALL_RENAME) | pf_call_bit(PF_CALL_LINK) | pf_call_bit(PF_CALL_UNLINK);
constexpr uint32_t PF_ALL_CALLS = (1u << PF_CALL_KINDS) - 1;

// What a fault does to the call it strikes.
enum pf_fault_action : uint8_t {
    PF_FAULT_ERRNO, // the call is not made; it fails with err
    PF_FAULT_KILL,  // the process ends by SIGKILL before the call is made
    // The disk fills in the middle of a write: it puts down what lies over
    // bytes the file has and half of what needs new room, and the next
    // write the door makes finds no room (ENOSPC); other calls fail with
    // ENOSPC.
    PF_FAULT_SHORT,
};

struct pf_fault {
    uint32_t calls = 0; // the kinds it counts (pf_call_bit, combined)
    uint64_t first = 1; // the first counted call it strikes, from 1
    uint64_t times = 1; // how many counted calls in a row it strikes; 0: all from first on
    pf_fault_action action = PF_FAULT_ERRNO;
    int err = 0;
    // Told the kind of each call struck, before it fails or the process
    // ends; may only store what it is told.
    void (*on_strike)(pf_call_kind kind) = nullptr;
};

// Arms one fault (replacing any other); its count starts at 0.
void pf_set_fault(const pf_fault& fault);
void pf_clear_fault();
// How many calls the armed fault has counted, and struck, so far.
uint64_t pf_fault_counted();
uint64_t pf_fault_struck();

// Calls made since the last reset, by kind, and over a set of kinds.
uint64_t pf_call_count(pf_call_kind kind);
uint64_t pf_call_count_of(uint32_t kinds);
void pf_reset_call_counts();
const char* pf_call_name(pf_call_kind kind);
