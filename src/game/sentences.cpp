// GWSOURCE.TXT and its index GWINDEX.GAM: validating the index against the
// sentence file, building it, marking sentences held by the phrase table, and
// fetching a sentence's text with one seek.
#include "game/sentences.h"

#include "platform/files.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "startup/door_log.h"
#include "terminal/output.h"

#include <cstring>
#include <vector>

bool index_rebuilt = false;

namespace {

int source_file = -1;
int index_file = -1;
sentence_index_header index_header = {0, 0};
// Which file source_file is, to tell when the name has been given to another.
pf_identity source_id = {};

// Covers the largest index there can be, so a build holds every byte any
// reader or marker could reach, whatever length the file has at the moment.
constexpr int64_t BUILD_LOCK_LENGTH = INDEX_BUILD_LOCK_LENGTH;
constexpr int SCAN_BLOCK = 64 * 1024;
constexpr int RECORDS_PER_WRITE = 4096;
constexpr int FETCH_BLOCK = 256;

int64_t record_offset(int n) {
    return INDEX_HEADER_SIZE + int64_t(n - 1) * INDEX_RECORD_SIZE;
}

// -------------------------------------------------------------------------
// One node at a time builds the index, and nobody validates a half-built one.
//
// The build lock is an exclusive byte-range lock on the index handle over
// [0, 6 + 6 * 32767): every byte an index of any size can have. It is taken
// before the header is read for validation and held through a rebuild, which
// truncates and rewrites the file in place (the file is created if missing,
// never deleted, so every node keeps working on the same file). A second node
// validating at the same moment waits for the lock and then finds the index
// just built and valid. The lock is the index's only lock: marks and releases
// take it for their read-modify-write of one record, and a draw takes it once
// for its single read of the whole index and its marks, so nobody reads a
// count of 0 that a build starts from, or a record half written. A reset (the
// clearing of the phrase table) truncates the file to 0 under the same lock;
// an index of length 0 counts as missing at its next use. The phrase table's
// lock, when needed, is always taken before it (see the lock order in
// phrase_table.cpp).
// -------------------------------------------------------------------------
bool take_build_lock(int fd) {
    return range_lock(fd, BUILD_LOCK_LENGTH);
}

void drop_build_lock(int fd) {
    range_unlock(fd, BUILD_LOCK_LENGTH);
}

bool write_index_header(const sentence_index_header& h) {
    uint8_t buf[INDEX_HEADER_SIZE];
    encode_index_header(h, buf);
    return write_game_file(index_file, 0, buf, INDEX_HEADER_SIZE, INDEX_FILE);
}

struct index_builder {
    std::vector<uint8_t> pending;
    std::vector<sentence_index_rec>* recs;
    std::vector<bool> held; // held[n]: the phrase table holds sentence n
    int written = 0;        // records already in the file
    bool ok = true;
};

void add_sentence(index_builder* b, int32_t offset) {
    if (index_header.sentence_count % 100 == 0) emit_text(".");
    int n = ++index_header.sentence_count;
    sentence_index_rec rec = {offset, int16_t(b->held[size_t(n)] ? -1 : 0)};
    uint8_t raw[INDEX_RECORD_SIZE];
    encode_index_rec(rec, raw);
    b->pending.insert(b->pending.end(), raw, raw + INDEX_RECORD_SIZE);
    b->recs->push_back(rec);
}

void flush_records(index_builder* b) {
    if (b->pending.empty()) return;
    int n = int(b->pending.size());
    // After one failure the rest are not tried: the disk is full, and one
    // message says so.
    if (b->ok)
        b->ok = write_game_file(index_file, record_offset(b->written + 1), b->pending.data(), n,
                                INDEX_FILE);
    b->written += n / INDEX_RECORD_SIZE;
    b->pending.clear();
}

// Scans the sentence file in large blocks; the records come out exactly as
// a byte-by-byte scan would write them, into the file and into recs, those
// of the held sentences marked. Returns false when a read or a write failed:
// a read that fails is no end of the file.
bool scan_sentences(std::vector<sentence_index_rec>* recs, const std::vector<int>& held) {
    index_builder b;
    b.recs = recs;
    b.held.assign(size_t(MAX_SENTENCES) + 1, false);
    for (int n : held)
        if (n >= 1 && n <= MAX_SENTENCES) b.held[size_t(n)] = true;
    b.pending.reserve(RECORDS_PER_WRITE * INDEX_RECORD_SIZE);
    std::vector<uint8_t> block(SCAN_BLOCK);
    uint32_t position = 0;
    bool inside = false;
    while (index_header.sentence_count < MAX_SENTENCES) {
        long got = pf_read_at(source_file, position, block.data(), SCAN_BLOCK);
        if (got < 0) {
            emit_error_line("Error reading file.");
            return false;
        }
        if (got == 0) break;
        for (long i = 0; i < got && index_header.sentence_count < MAX_SENTENCES; ++i, ++position) {
            if (!sentence_starts_at(block[size_t(i)], &inside)) continue;
            add_sentence(&b, int32_t(position));
            if (int(b.pending.size()) >= RECORDS_PER_WRITE * INDEX_RECORD_SIZE) flush_records(&b);
        }
    }
    flush_records(&b);
    return b.ok;
}

/* Rebuilds the index in place; the caller holds the build lock (and the
   phrase table's, when held_sentences is given). The order of the writes is
   what makes a build safe to cut anywhere:
     1. the sentences the phrase table holds are read first: a table that
        cannot be read stops the build before anything is changed;
     2. the file is cut to 0 and given a header with a count of 0;
     3. the records are written, those of the held sentences marked in use;
     4. the header with the real count goes last.
   Until step 4 the file has a count of 0 (or none), which the next opening
   takes for damage and builds again; from step 4 on the index is whole and
   every phrase's sentence is already marked. So a cut never leaves a valid
   index beside a board whose sentences it holds free. */
bool build_sentence_index(int32_t source_length, index_use* use) {
    std::vector<int> held;
    if (use->held_sentences && !use->held_sentences(&held)) return false;
    index_rebuilt = true;
    use->recs.clear();
    if (pf_truncate(index_file, 0) != 0) {
        emit_error_fmt_line("Error writing file %s: %s.", INDEX_FILE, pf_error_text());
        return false;
    }
    index_header = {source_length, 0};
    if (!write_index_header(index_header)) return false;
    bool ok = scan_sentences(&use->recs, held) && write_index_header(index_header);
    emit_crlf();
    door_log(ok ? "index: %s rebuilt, %d sentences"
                : "index: the rebuild of %s failed, %d sentences",
             INDEX_FILE, int(index_header.sentence_count));
    return ok;
}

// True when the sentence file holds a byte that starts a sentence, or
// cannot be read: what it holds is then unknown, and the build that follows
// says why it cannot read it.
bool source_has_sentences() {
    std::vector<uint8_t> block(SCAN_BLOCK);
    for (int64_t at = 0;; at += SCAN_BLOCK) {
        long got = pf_read_at(source_file, at, block.data(), SCAN_BLOCK);
        if (got < 0) return true;
        if (got == 0) return false;
        for (long i = 0; i < got; ++i)
            if (is_sentence_start(block[size_t(i)])) return true;
    }
}

/* Under the build lock: whether the index belongs to the sentence file as
   it is now, told from its header and the file's length alone (an opening
   reads 6 bytes of the index, not all of it). Shows the message that
   announces a re-creation when it does not.
   A count the file cannot hold, or one the sentence file cannot have (a
   sentence takes at least a byte), is a damaged index. So is a count of 0
   beside a sentence file that has sentences: what a build leaves when it is
   cut short, which would otherwise refuse every game from then on. */
enum index_look { INDEX_FITS, INDEX_EMPTY, INDEX_UNREADABLE, INDEX_MODIFIED, INDEX_DAMAGED };

index_look look_at_index(int32_t source_length, sentence_index_header* out) {
    uint8_t head[INDEX_HEADER_SIZE] = {}; // a short header leaves the rest at 0
    long got = pf_read_at(index_file, 0, head, INDEX_HEADER_SIZE);
    if (got == 0) return INDEX_EMPTY;
    if (got < 0) return INDEX_UNREADABLE;
    sentence_index_header h = decode_index_header(head);
    if (h.source_length != source_length) return INDEX_MODIFIED;
    bool damaged =
        h.sentence_count < 0 || pf_length(index_file) < record_offset(h.sentence_count + 1) ||
        h.sentence_count > source_length || (h.sentence_count == 0 && source_has_sentences());
    if (damaged) return INDEX_DAMAGED;
    *out = h;
    return INDEX_FITS;
}

bool index_fits(int32_t source_length) {
    sentence_index_header h;
    switch (look_at_index(source_length, &h)) {
    case INDEX_FITS:
        index_header = h;
        return true;
    case INDEX_EMPTY:
        emit_line("\x01NCreating Sentence Index File...");
        return false;
    case INDEX_MODIFIED:
        emit_line("\x01NSentence File has been modified, must re-create Index File...");
        return false;
    case INDEX_UNREADABLE:
    case INDEX_DAMAGED:
        break;
    }
    emit_error_line("\x01NError reading Index File, must re-create...");
    return false;
}

enum whole_read { WHOLE_READ, WHOLE_NOT_AS_KNOWN, WHOLE_FAILED };

/* Under the build lock: the whole index into use->recs with one read, sized
   for the count this door knows and one record more (within the build
   lock), so that a file that grew shows. A header that is not the one this
   door validated (another node rebuilt the index since) or a file too short
   for it is not as known, and the caller validates afresh. The buffer lives
   only for the read. */
whole_read read_whole_index(index_use* use, int32_t source_length) {
    int count = index_header.sentence_count;
    // No further than the build lock reaches, which is all an index can be.
    int64_t want = record_offset(count + 2);
    std::vector<uint8_t> raw(size_t(want < BUILD_LOCK_LENGTH ? want : BUILD_LOCK_LENGTH));
    long got = pf_read_at(index_file, 0, raw.data(), long(raw.size()));
    if (got < 0) {
        emit_error_line("Error reading file.");
        return WHOLE_FAILED;
    }
    if (got < INDEX_HEADER_SIZE) return WHOLE_NOT_AS_KNOWN;
    sentence_index_header h = decode_index_header(raw.data());
    if (h.source_length != source_length || h.sentence_count != count || count <= 0 ||
        got < record_offset(count + 1))
        return WHOLE_NOT_AS_KNOWN;
    use->recs.resize(size_t(count));
    for (int n = 1; n <= count; ++n)
        use->recs[size_t(n - 1)] = decode_index_rec(raw.data() + record_offset(n));
    return WHOLE_READ;
}

void close_handle(int* fd) {
    if (*fd >= 0) pf_close(*fd);
    *fd = -1;
}

enum index_opening { INDEX_UNAVAILABLE, INDEX_TO_VALIDATE, INDEX_TO_BUILD };

// Opens the index for reading and writing, creating it (empty) when it is
// missing, without ever deleting or truncating it here: another node may be
// using it. An empty file is then built under the lock.
index_opening open_index_file() {
    index_opening result = INDEX_TO_VALIDATE;
    // Opened as it is first: a look at the name before the open would cost
    // a round trip of its own.
    index_file = pf_open(INDEX_FILE, PF_RDWR);
    if (index_file >= 0) return INDEX_TO_VALIDATE;
    if (pf_exists(INDEX_FILE)) {
        index_file = share_open(INDEX_FILE);
        if (index_file >= 0) return INDEX_TO_VALIDATE;
        emit_error_line("\x01NError opening Index File, must re-create...");
        index_file = share_create(INDEX_FILE);
        result = INDEX_TO_BUILD;
    } else {
        int fd = pf_open(INDEX_FILE, PF_RDWR | PF_CREATE);
        index_file = fd >= 0 ? fd : -1;
        if (index_file < 0) {
            // What the creating open of the build says when it fails.
            emit_line("\x01NCreating Sentence Index File...");
            emit_error_fmt_line("Error creating file %s.", INDEX_FILE);
        }
    }
    if (index_file >= 0) return result;
    index_file = -1;
    emit_error_line("\x01NCannot create Index File!");
    return INDEX_UNAVAILABLE;
}

/* The sentence file the door has open may no longer be the one under the
   name: a sysop replaces it by writing a new file and renaming it over the
   old one, and the old handle would go on reading the old sentences at the
   new index's offsets ("er dogs", "k"). The name's identity is compared with
   the handle's, and a different file is opened in its place. The length
   given is the file's now, which the index must have been built from; false
   (said so) when neither the name nor the handle tells it, as a length that
   could not be had is no length of 0. */
bool current_source_length(int32_t* length) {
    pf_identity now;
    bool named = pf_path_identity(SENTENCE_FILE, &now);
    if (named && (now.device != source_id.device || now.inode != source_id.inode)) {
        int fd = share_open_read(SENTENCE_FILE);
        if (fd >= 0) {
            close_handle(&source_file);
            source_file = fd;
            named = pf_handle_identity(fd, &now);
        }
        source_id = now;
    }
    if (!named && !pf_handle_identity(source_file, &now)) {
        emit_error_line("Error reading file.");
        return false;
    }
    *length = int32_t(uint32_t(uint64_t(now.length)));
    return true;
}

// Brings the index up to date with the sentence file within a use and
// reads it whole: kept when it fits, built again when it does not. The
// usual draw costs one read; a header that changed meanwhile is validated
// again before it is trusted.
bool load_index(index_use* use) {
    int32_t length = 0;
    if (!current_source_length(&length)) return false;
    for (int pass = 0; pass < 2; ++pass) {
        whole_read r = read_whole_index(use, length);
        if (r == WHOLE_READ) return true;
        if (r == WHOLE_FAILED) return false;
        if (!index_fits(length)) return build_sentence_index(length, use);
    }
    emit_error_line("Error reading file.");
    return false;
}

void set_in_use(int n, int16_t value) {
    if (index_file < 0 || n < 1 || n > sentence_count()) return;
    bool held = take_build_lock(index_file);
    sentence_index_rec rec;
    if (read_sentence_record(n, &rec)) {
        rec.in_use = value;
        uint8_t buf[INDEX_RECORD_SIZE];
        encode_index_rec(rec, buf);
        write_game_file(index_file, record_offset(n), buf, INDEX_RECORD_SIZE, INDEX_FILE);
    }
    if (held) drop_build_lock(index_file);
}

// How far back a fetch looks for the byte that ends the previous sentence.
constexpr int LOOK_BACK = 64;

/* Whether a sentence starts at block[at], block holding the bytes from the
   file's offset first on: on a byte that starts one, after the start of the
   file or a byte that belongs to no sentence. Blanks are skipped backwards:
   a line's leading blanks lie between sentences, a blank inside a line does
   not. Blanks reaching back past the block are taken for leading ones. */
bool starts_sentence(const uint8_t* block, int at) {
    if (!is_sentence_start(block[at])) return false;
    int i = at - 1;
    while (i >= 0 && block[i] == ' ') --i;
    if (i < 0) return true;
    return !(block[i] >= 0x20 && block[i] <= 0x7F);
}

/* The fetch reads from a little before the sentence, so that it can tell
   whether the offset still is where a sentence starts. A sentence file
   edited in place to the same length keeps its old index, whose offsets may
   now fall inside words (" quick fox", "resh line"): with check set, such an
   offset gives -1 instead of a fragment. */
int fetch_at(int32_t offset, char* out, int max, bool check) {
    if (max < 0) max = 0;
    out[0] = 0;
    if (source_file < 0 || offset < 0) return check ? FETCH_NOT_A_SENTENCE : 0;
    uint8_t block[LOOK_BACK + FETCH_BLOCK];
    int64_t at = offset > LOOK_BACK ? offset - LOOK_BACK : 0;
    long got = pf_read_at(source_file, at, block, sizeof block);
    // A read that fails says nothing about where the sentences are.
    if (got < 0 && check) {
        emit_error_line("Error reading file.");
        return FETCH_FAILED;
    }
    int skip = int(offset - at);
    if (got <= skip) return check ? FETCH_NOT_A_SENTENCE : 0;
    if (check && !starts_sentence(block, skip)) return FETCH_NOT_A_SENTENCE;
    int length = 0;
    for (;;) {
        for (long i = skip; i < got && length < max; ++i) {
            if (ends_sentence_text(block[i])) {
                out[length] = 0;
                return length;
            }
            if (kept_in_sentence_text(block[i])) out[length++] = char(block[i]);
        }
        if (length >= max || got < long(sizeof block)) break;
        at += got;
        skip = 0;
        got = pf_read_at(source_file, at, block, sizeof block);
        if (got < 0 && check) {
            emit_error_line("Error reading file.");
            return FETCH_FAILED;
        }
        if (got <= 0) break;
    }
    out[length] = 0;
    return length;
}

} // namespace

void encode_index_header(const sentence_index_header& h, uint8_t out[INDEX_HEADER_SIZE]) {
    put_i32(out + SOURCE_LENGTH_AT, h.source_length);
    put_i16(out + SENTENCE_COUNT_AT, h.sentence_count);
}

sentence_index_header decode_index_header(const uint8_t in[INDEX_HEADER_SIZE]) {
    return {get_i32(in + SOURCE_LENGTH_AT), get_i16(in + SENTENCE_COUNT_AT)};
}

void encode_index_rec(const sentence_index_rec& r, uint8_t out[INDEX_RECORD_SIZE]) {
    put_i32(out + SENTENCE_OFFSET_AT, r.sentence_offset);
    put_i16(out + IN_USE_AT, r.in_use);
}

sentence_index_rec decode_index_rec(const uint8_t in[INDEX_RECORD_SIZE]) {
    return {get_i32(in + SENTENCE_OFFSET_AT), get_i16(in + IN_USE_AT)};
}

std::vector<int32_t> sentence_offsets(const uint8_t* data, size_t size) {
    std::vector<int32_t> offsets;
    bool inside = false;
    for (size_t i = 0; i < size && offsets.size() < size_t(MAX_SENTENCES); ++i)
        if (sentence_starts_at(data[i], &inside)) offsets.push_back(int32_t(i));
    return offsets;
}

int sentence_text_at(const uint8_t* data, size_t size, int32_t offset, char* out, int max) {
    int length = 0;
    for (size_t i = offset < 0 ? size : size_t(offset); i < size && length < max; ++i) {
        if (ends_sentence_text(data[i])) break;
        if (kept_in_sentence_text(data[i])) out[length++] = char(data[i]);
    }
    out[length] = 0;
    return length;
}

namespace {
// The opening found the index unreadable: its validation builds it at once.
bool must_build = false;
} // namespace

bool open_sentence_index_files() {
    index_rebuilt = false;
    close_sentence_index();
    source_file = share_open_read(SENTENCE_FILE);
    if (source_file < 0) {
        source_file = -1;
        emit_error_line("\x01NCan't open sentence file!");
        return false;
    }
    pf_handle_identity(source_file, &source_id);
    index_opening opening = open_index_file();
    if (opening == INDEX_UNAVAILABLE) {
        close_sentence_index();
        return false;
    }
    must_build = opening == INDEX_TO_BUILD;
    return true;
}

bool validate_sentence_index(held_sentences_fn held) {
    index_use use;
    use.held_sentences = held;
    use.held = take_build_lock(index_file);
    int32_t length = 0;
    bool ok = current_source_length(&length) &&
              ((!must_build && index_fits(length)) || build_sentence_index(length, &use));
    index_use_unlock(&use);
    must_build = false;
    if (!ok) {
        emit_error_line("\x01NCannot create Index File!");
        close_sentence_index();
        return false;
    }
    if (index_header.sentence_count <= 0) {
        emit_error_line("\x01NThe sentence file holds no sentences!");
        close_sentence_index();
        return false;
    }
    return true;
}

/* Asked without the build lock, so the usual opening takes no lock at all
   and never waits behind another node's draw or log-in. Its reads are still
   guarded, so it never sees a header half written, and a build or a reset
   holds every byte of the index, so a read that meets one is refused. The
   answer "at rest" is what validate_sentence_index would find under the
   lock and leave alone; a header that goes stale after it is caught where
   it matters, as every draw reads the index whole under the lock and checks
   its header there (read_whole_index). */
bool index_at_rest() {
    if (index_file < 0 || must_build) return false;
    int32_t length = 0;
    if (!current_source_length(&length)) return false;
    sentence_index_header h;
    if (look_at_index(length, &h) != INDEX_FITS || h.sentence_count <= 0) return false;
    index_header = h;
    return true;
}

bool open_sentence_index() {
    return open_sentence_index_files() && validate_sentence_index();
}

void close_sentence_index() {
    if (index_file >= 0) region_unlock(index_file);
    close_handle(&index_file);
    close_handle(&source_file);
    index_header = {0, 0};
    source_id = {};
}

int sentence_count() {
    int count = index_header.sentence_count;
    return count < 0 ? 0 : count;
}

bool read_sentence_record(int n, sentence_index_rec* rec) {
    if (index_file < 0 || n < 1 || n > sentence_count()) return false;
    uint8_t buf[INDEX_RECORD_SIZE];
    if (pf_read_at(index_file, record_offset(n), buf, INDEX_RECORD_SIZE) != INDEX_RECORD_SIZE)
        return false;
    *rec = decode_index_rec(buf);
    return true;
}

void mark_sentence_in_use(int n) {
    set_in_use(n, -1);
}

void release_sentence(int n) {
    set_in_use(n, 0);
}

int fetch_sentence(int n, char* out, int max) {
    out[0] = 0;
    sentence_index_rec rec;
    if (!read_sentence_record(n, &rec)) return 0;
    return fetch_at(rec.sentence_offset, out, max, false);
}

namespace {
// The index handle a hold locked: the door's own, or one opened for it.
int held_index = -1;
bool held_index_locked = false;
} // namespace

void index_lock() {
    if (held_index >= 0) return;
    held_index = index_file;
    if (held_index < 0) {
        int fd = pf_open(INDEX_FILE, PF_RDWR | PF_CREATE);
        if (fd < 0) return;
        held_index = fd;
    }
    held_index_locked = take_build_lock(held_index);
}

/* An index that cannot be cut to 0 (a failing disk) is made invalid
   instead: a header of zeros names no sentence file of the present length,
   so the next use builds it with the marks the phrase table holds then.
   When neither can be written, false: the marks are as they were, and the
   caller must leave the phrase table as it is, or its marks would outlive
   the phrases. */
bool reset_held_index() {
    if (held_index < 0) return true;
    if (held_index == index_file) index_header = {0, 0};
    if (pf_truncate(held_index, 0) == 0) return true;
    emit_error_fmt_line("Error writing file %s: %s.", INDEX_FILE, pf_error_text());
    const uint8_t zeros[INDEX_HEADER_SIZE] = {};
    return write_game_file(held_index, 0, zeros, INDEX_HEADER_SIZE, INDEX_FILE);
}

void index_unlock() {
    if (held_index < 0) return;
    if (held_index_locked) drop_build_lock(held_index);
    if (held_index != index_file) pf_close(held_index);
    held_index = -1;
    held_index_locked = false;
}

bool discard_sentence_index() {
    index_lock();
    bool ok = reset_held_index();
    index_unlock();
    return ok;
}

bool index_use_lock(index_use* use) {
    use->recs.clear();
    if (index_file < 0 || source_file < 0) return false;
    use->held = take_build_lock(index_file);
    if (load_index(use) && index_header.sentence_count > 0) return true;
    index_use_unlock(use);
    return false;
}

bool rebuild_within_use(index_use* use) {
    emit_line("\x01NSentence File has been modified, must re-create Index File...");
    int32_t length = 0;
    return current_source_length(&length) && build_sentence_index(length, use) &&
           !use->recs.empty();
}

bool set_mark_within_use(index_use* use, int n, int16_t value) {
    if (n < 1 || n > int(use->recs.size())) return false;
    sentence_index_rec rec = use->recs[size_t(n - 1)];
    rec.in_use = value;
    uint8_t buf[INDEX_RECORD_SIZE];
    encode_index_rec(rec, buf);
    if (!write_game_file(index_file, record_offset(n), buf, INDEX_RECORD_SIZE, INDEX_FILE))
        return false;
    use->recs[size_t(n - 1)] = rec;
    return true;
}

void index_use_unlock(index_use* use) {
    if (use->held) drop_build_lock(index_file);
    use->held = false;
    // The records go with the use: up to 256 KB that no door keeps idle.
    std::vector<sentence_index_rec>().swap(use->recs);
}

int fetch_sentence_within_use(const index_use& use, int n, char* out, int max) {
    out[0] = 0;
    if (n < 1 || n > int(use.recs.size())) return FETCH_NOT_A_SENTENCE;
    return fetch_at(use.recs[size_t(n - 1)].sentence_offset, out, max, true);
}
