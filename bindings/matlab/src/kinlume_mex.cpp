// kinlume_mex: the MEX gateway of the MATLAB and Octave package +kinlume,
// over the library's C interface. One source for both: Octave builds it with
// `mkoctfile --mex`, MATLAB with `mex`; it keeps to the MEX API the two share
// (and C++17, which MATLAB's compilers know).
//
//   h = kinlume_mex('create', server, local, unicast, commandPort, dataPort, multicastGroup,
//                   serverUp, axes, retimer)      % axes '': the server's; retimer: false, true or options
//   kinlume_mex('destroy', h)
//   s = kinlume_mex('server', h)
//   m = kinlume_mex('models', h)
//   r = kinlume_mex('command', h, text, tries, timeoutMs)
//   kinlume_mex('send', h, text)
//   f = kinlume_mex('poll', h)                    % [] when no frame came
//   kinlume_mex('start', h, frames, bodies, segments, markers)  % a capacity < 0: sized from the scene
//   kinlume_mex('stop', h)
//   F = kinlume_mex('read', h)
//   s = kinlume_mex('status', h)
//   tf = kinlume_mex('probe', h, seconds)         % frames arrive the other connection type's way
//   p = kinlume_mex('pose_at', h, t)              % every body at monotonic time t (ns)
//   k = kinlume_mex('retimer_clock', h)           % the retimer's time base
//   t = kinlume_mex('monotonic_ns')               % the clock of arrivals and of pose_at, int64
//   e = kinlume_mex('quat_to_euler', q, order)
//   d = kinlume_mex('defaults')                   % ports, group, request tries and wait, message limit
//   t = kinlume_mex('result_text', code)          % the library's words for a result code
//   n = kinlume_mex('live')                       % clients alive (for leak checks)
//
// Rules that keep it from crashing the interpreter:
//  - the MEX API is called on the interpreter's thread only. The listener
//    copies frames into a FrameRing and feeds the retimer (the library's
//    own attach: no code of this file runs there), which pose_at samples on
//    the interpreter's thread; blocking requests run on a thread of the
//    client's own while the interpreter's thread waits in short slices, so
//    that Ctrl-C ends the wait at once;
//  - a client is named by a handle, checked against the live clients at
//    every call: a deleted, cleared or made-up handle is an error;
//  - errors are raised (mexErrMsgIdAndTxt) only at the top of mexFunction,
//    after every C++ object of the call is gone: MATLAB leaves a MEX
//    function by a jump that runs no destructors;
//  - mexAtExit stops every client when the MEX file is cleared (clear all,
//    clear mex) or the interpreter exits.
#include <mex.h>

#include <kinlume/kinlume.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FrameRing.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(MATLAB_MEX_FILE)
// MATLAB's own Ctrl-C flag (libut; link with -lut).
extern "C" bool utIsInterruptPending(void);
#elif __has_include(<octave/quit.h>)
#include <octave/quit.h>
#define KINLUME_MEX_OCTAVE 1
#endif

namespace {

using kinlume_matlab::FrameRing;
using kinlume_matlab::SlotBody;
using kinlume_matlab::SlotCapacity;
using kinlume_matlab::SlotHeader;
using kinlume_matlab::SlotView;

// ----- errors ------------------------------------------------------------------

struct MexError {
    const char* id;
    std::string message;
};

[[noreturn]] void Fail(const char* id, std::string message) { throw MexError{id, std::move(message)}; }

// A failure of a library call ends with its result code and the library's
// words for it, as every interface writes them: "...: result 3 (network ...)".
[[noreturn]] void FailWithResult(const char* id, const std::string& message, int result) {
    Fail(id, message + ": result " + std::to_string(result) + " (" + kinlume_result_text(result) + ")");
}

// A request quoted in a message: its start is enough, and the message's end
// (its result) must survive the error text's bound.
std::string Quoted(const std::string& request) {
    constexpr size_t kQuotedLength = 64;
    return "\"" + (request.size() <= kQuotedLength ? request : request.substr(0, kQuotedLength) + "...") + "\"";
}

// ----- Ctrl-C ----------------------------------------------------------------

// True when the user has pressed Ctrl-C. Octave flags every signal it
// catches alike (a child's end too): its own handler sorts them out, and on a
// Ctrl-C throws its interrupt exception, which leaves the gateway like an
// error does (every wait here is exception-safe).
bool InterruptPending() {
#if defined(MATLAB_MEX_FILE)
    return utIsInterruptPending();
#elif defined(KINLUME_MEX_OCTAVE)
    if (octave_signal_caught) octave_quit();
    return false;
#else
    return false;
#endif
}

constexpr auto kWaitSlice = std::chrono::milliseconds(10);

// Waits up to `seconds` (in slices) for done(); false when it timed out.
// Raises kinlume:interrupted at a Ctrl-C.
template <typename Done>
bool WaitInterruptibly(double seconds, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (InterruptPending()) Fail("kinlume:interrupted", "interrupted");
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(kWaitSlice);
    }
}

// ----- the library's log -------------------------------------------------------

// The last error the library logged, for the message of a failed start. The
// library logs from its own threads too: a fixed buffer under a lock.
std::mutex g_LogMutex;
char g_LastError[512];

void OnLog(int level, const char* message) {
    if (level != KINLUME_LOG_ERROR || message == nullptr) return;
    std::lock_guard<std::mutex> lock(g_LogMutex);
    std::snprintf(g_LastError, sizeof g_LastError, "%s", message);
}

std::string TakeLastError() {
    std::lock_guard<std::mutex> lock(g_LogMutex);
    std::string text = g_LastError;
    g_LastError[0] = '\0';
    return text;
}

// ----- blocking requests -------------------------------------------------------

// The client's request thread: one request at a time, started on first use.
// A request whose wait was interrupted is told so (`abandoned`) and ends at
// its next check; the next request, and the client's end, wait for it. So
// requests are made of short library calls, with a check between them.
class RequestThread {
public:
    using Work = std::function<void(const std::atomic<bool>& abandoned)>;

    RequestThread() = default;
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;
    ~RequestThread() { Stop(); }

    // Runs `work` on the thread and waits for it; the work must own what it
    // touches (it may outlive this call).
    void Run(Work work) {
        auto task = std::make_shared<Task>();
        task->work = std::move(work);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (!m_Thread.joinable()) m_Thread = std::thread([this] { Loop(); });
        }
        try {
            WaitInterruptibly(std::numeric_limits<double>::infinity(), [&] {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_Task) return false;
                m_Task = task;
                m_Wake.notify_one();
                return true;
            });
            WaitInterruptibly(std::numeric_limits<double>::infinity(), [&] { return task->done.load(); });
        } catch (...) {
            task->abandoned = true;
            throw;
        }
    }

    // Ends the thread once the request it runs has seen that it is abandoned.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
            if (m_Task) m_Task->abandoned = true;
            m_Wake.notify_one();
        }
        if (m_Thread.joinable()) m_Thread.join();
    }

private:
    struct Task {
        Work work;
        std::atomic<bool> abandoned{false};
        std::atomic<bool> done{false};
    };

    void Loop() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Wake.wait(lock, [&] { return m_Stop || m_Task != nullptr; });
            if (!m_Task) return;
            std::shared_ptr<Task> task = m_Task;
            lock.unlock();
            if (!task->abandoned) task->work(task->abandoned);
            task->done = true;
            lock.lock();
            m_Task.reset();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::shared_ptr<Task> m_Task;  // guarded by m_Mutex
    bool m_Stop = false;           // guarded by m_Mutex
    std::thread m_Thread;
};

// ----- model names -------------------------------------------------------------

struct SegmentModel {
    std::string name;
    int32_t parentId;
};

struct ModelNames {
    std::unordered_map<int32_t, std::string> bodies;
    std::map<std::pair<int32_t, int32_t>, SegmentModel> segments;  // (skeleton ID, segment ID)
    int bodyCount = 0;
    int segmentCount = 0;
};

// A server-supplied text as the interpreter shows it: control characters,
// which would act on a terminal, become '?'.
std::string Sanitized(const char* text, size_t capacity) {
    std::string out(text, strnlen(text, capacity));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// ----- columns -------------------------------------------------------------------

// The columns of read()'s arrays: one per rigid body, segment or marker ever
// seen since start(), in the order first seen, so that the blocks of
// successive reads line up. Frames mostly repeat the previous frame's order,
// which is tried before the map.
class Columns {
public:
    int Find(size_t position, int64_t key) {
        if (position < m_LastKey.size() && m_LastKey[position] == key) return m_LastColumn[position];
        auto found = m_Index.find(key);
        int column;
        if (found != m_Index.end()) {
            column = found->second;
        } else {
            column = static_cast<int>(m_Keys.size());
            m_Keys.push_back(key);
            m_Index.emplace(key, column);
        }
        if (position >= m_LastKey.size()) {
            m_LastKey.resize(position + 1, std::numeric_limits<int64_t>::min());
            m_LastColumn.resize(position + 1, -1);
        }
        m_LastKey[position] = key;
        m_LastColumn[position] = column;
        return column;
    }
    size_t Size() const { return m_Keys.size(); }
    int64_t Key(size_t column) const { return m_Keys[column]; }

private:
    std::vector<int64_t> m_Keys;
    std::unordered_map<int64_t, int> m_Index;
    std::vector<int64_t> m_LastKey;
    std::vector<int> m_LastColumn;
};

int64_t SegmentKey(const SlotBody& b) {
    return (static_cast<int64_t>(b.skeletonId) << 32) | static_cast<uint32_t>(b.id);
}

// ----- clients -------------------------------------------------------------------

struct Client {
    kinlume_client* native = nullptr;
    // Fed by the library on the listener thread, sampled by pose_at into
    // `poses`, which keeps its size between calls. Null: made without one.
    kinlume_retimer* retimer = nullptr;
    std::vector<kinlume_pose> poses;
    std::string server, local, group;
    int commandPort = 0, dataPort = 0;
    bool unicast = false;

    // The ring the listener fills; replaced only under ringMutex by the
    // interpreter's thread, which alone reads through it without the lock.
    std::mutex ringMutex;
    std::unique_ptr<FrameRing> ring;
    std::atomic<bool> buffering{false};

    RequestThread requests;
    std::shared_ptr<ModelNames> names = std::make_shared<ModelNames>();
    bool namesAsked = false;  // the models have been asked for
    Columns bodyColumns, segmentColumns, markerColumns;

    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() {
        // A request may be running on the native client: it ends first.
        requests.Stop();
        kinlume_client_destroy(native);  // no callback runs after this, nor a feed of the retimer
        kinlume_retimer_destroy(retimer);
    }
};

void OnFrame(const kinlume_frame* frame, void* user) {
    auto* client = static_cast<Client*>(user);
    if (frame == nullptr || !client->buffering.load(std::memory_order_acquire)) return;
    kinlume_frame_arrival arrival{};
    if (kinlume_client_get_frame_arrival(client->native, &arrival) != KINLUME_OK) arrival = kinlume_frame_arrival{};
    std::lock_guard<std::mutex> lock(client->ringMutex);
    if (client->ring) client->ring->Push(*frame, arrival);
}

// The live clients by handle; touched on the interpreter's thread only.
// Handles start at a random number and are never reused in a process, so a
// handle from before a `clear mex` or from another session names nothing.
std::map<uint64_t, std::unique_ptr<Client>> g_Clients;
uint64_t g_NextHandle = 0;

void StopAllClients() { g_Clients.clear(); }

// Keeps this MEX file (and the library with it) loaded once a client has
// run: the library may leave a reverse name lookup finishing on a thread of
// its own after a client ends, and it must not find its code unloaded by
// `clear mex`. A later load then reuses this copy.
void PinModule() {
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
#if defined(_WIN32)
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinModule), &module);
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinModule), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

// ----- arguments -----------------------------------------------------------------

// The bound of an address or a name; requests and messages have the
// library's own (KINLUME_MAX_MESSAGE_LENGTH). A host name is at most 253 bytes.
constexpr size_t kMaxAddressLength = 255;

std::string Text(const mxArray* a, const char* what, bool allowEmpty = true, size_t maxLength = kMaxAddressLength) {
    if (!mxIsChar(a) || (mxGetM(a) > 1 && mxGetNumberOfElements(a) > 0))
        Fail("kinlume:argument", std::string(what) + " must be a character row vector");
    char* chars = mxArrayToString(a);
    if (chars == nullptr) Fail("kinlume:argument", std::string(what) + " cannot be read as text");
    std::string text = chars;
    const size_t length = mxGetNumberOfElements(a);
    mxFree(chars);
    if (text.size() < length) Fail("kinlume:argument", std::string(what) + " must not contain NUL characters");
    if (text.size() > maxLength)
        Fail("kinlume:argument", std::string(what) + " is longer than " + std::to_string(maxLength) + " bytes");
    if (!allowEmpty && text.empty()) Fail("kinlume:argument", std::string(what) + " must not be empty");
    return text;
}

double Number(const mxArray* a, const char* what) {
    if (!(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
        Fail("kinlume:argument", std::string(what) + " must be a real scalar");
    return mxGetScalar(a);
}

long long Integer(const mxArray* a, const char* what, long long low, long long high) {
    const double value = Number(a, what);
    if (!std::isfinite(value) || value != std::floor(value) || value < static_cast<double>(low) ||
        value > static_cast<double>(high)) {
        Fail("kinlume:argument",
             std::string(what) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<long long>(value);
}

std::string Decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A number from low to high (NaN is none).
double Bounded(const mxArray* a, const char* what, double low, double high) {
    const double value = Number(a, what);
    if (!(value >= low && value <= high))
        Fail("kinlume:argument", std::string(what) + " must be from " + Decimal(low) + " to " + Decimal(high));
    return value;
}

std::string Lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A time of the monotonic clock in nanoseconds: an int64 exactly as given,
// or any other real number that is whole and within int64.
int64_t TimeNs(const mxArray* a, const char* what) {
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
        Fail("kinlume:argument", std::string(what) + " must be a real scalar of nanoseconds (kinlume.monotonic_ns())");
    if (mxGetClassID(a) == mxINT64_CLASS) return *static_cast<const int64_t*>(mxGetData(a));
    if (mxGetClassID(a) == mxUINT64_CLASS) {
        const uint64_t value = *static_cast<const uint64_t*>(mxGetData(a));
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            Fail("kinlume:argument", std::string(what) + " is beyond int64");
        return static_cast<int64_t>(value);
    }
    const double value = mxGetScalar(a);
    constexpr double kInt64End = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(value) || value != std::floor(value) || value < -kInt64End || value >= kInt64End)
        Fail("kinlume:argument", std::string(what) + " must be a whole number of nanoseconds within int64");
    return static_cast<int64_t>(value);
}

uint64_t HandleOf(const mxArray* a) {
    if (mxGetClassID(a) != mxUINT64_CLASS || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
        Fail("kinlume:handle", "not a kinlume client handle (a uint64 scalar from kinlume.Client)");
    return *static_cast<const uint64_t*>(mxGetData(a));
}

Client& ClientOf(const mxArray* a) {
    auto found = g_Clients.find(HandleOf(a));
    if (found == g_Clients.end())
        Fail("kinlume:handle", "not a live kinlume client (deleted, cleared with clear mex, or not made by kinlume.Client)");
    return *found->second;
}

void NeedArguments(int nrhs, int count, const char* usage) {
    if (nrhs != count) Fail("kinlume:argument", std::string("usage: ") + usage);
}

// ----- building arrays -------------------------------------------------------------

mxArray* Scalar(double value) { return mxCreateDoubleScalar(value); }

mxArray* Row(const double* values, size_t n) {
    mxArray* a = mxCreateDoubleMatrix(1, n, mxREAL);
    std::copy(values, values + n, static_cast<double*>(mxGetData(a)));
    return a;
}

mxArray* Version(const uint8_t version[4]) {
    const double values[4] = {double(version[0]), double(version[1]), double(version[2]), double(version[3])};
    return Row(values, 4);
}

mxArray* Struct(std::initializer_list<const char*> names) {
    std::vector<const char*> fields(names);
    return mxCreateStructMatrix(1, 1, static_cast<int>(fields.size()), fields.data());
}

template <typename T>
T* Data(mxArray* a) {
    return static_cast<T*>(mxGetData(a));
}

mxArray* Numeric(std::initializer_list<size_t> dimensions, mxClassID type) {
    std::vector<mwSize> dims(dimensions.begin(), dimensions.end());
    return mxCreateNumericArray(dims.size(), dims.data(), type, mxREAL);
}

mxArray* NaNs(std::initializer_list<size_t> dimensions) {
    mxArray* a = Numeric(dimensions, mxDOUBLE_CLASS);
    std::fill_n(Data<double>(a), mxGetNumberOfElements(a), std::numeric_limits<double>::quiet_NaN());
    return a;
}

mxArray* Logicals(size_t rows, size_t columns) { return mxCreateLogicalMatrix(rows, columns); }

// ----- server and models -----------------------------------------------------------

mxArray* ServerStruct(Client& client) {
    kinlume_server_description d{};
    const bool known = kinlume_client_get_server_description(client.native, &d) == KINLUME_OK;
    mxArray* s = Struct({"name", "version", "protocol_version", "address", "host_name", "host_present"});
    mxSetField(s, 0, "name", mxCreateString(known ? Sanitized(d.HostApp, sizeof d.HostApp).c_str() : ""));
    mxSetField(s, 0, "version", Version(d.HostAppVersion));
    mxSetField(s, 0, "protocol_version", Version(d.KinlumeVersion));
    const uint8_t* a = d.HostComputerAddress;
    const std::string address = known && d.HostPresent ? std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                                                             std::to_string(a[2]) + "." + std::to_string(a[3])
                                                       : "";
    mxSetField(s, 0, "address", mxCreateString(address.c_str()));
    mxSetField(s, 0, "host_name",
               mxCreateString(known ? Sanitized(d.HostComputerName, sizeof d.HostComputerName).c_str() : ""));
    mxSetField(s, 0, "host_present", mxCreateLogicalScalar(known && d.HostPresent != 0));
    return s;
}

// Owns a description list handed out by the library.
struct DescriptionList {
    kinlume_data_descriptions* list = nullptr;
    int result = 0;
    DescriptionList() = default;
    DescriptionList(const DescriptionList&) = delete;
    DescriptionList& operator=(const DescriptionList&) = delete;
    ~DescriptionList() { kinlume_free_data_descriptions(list); }
};

std::shared_ptr<DescriptionList> FetchModels(Client& client) {
    auto fetched = std::make_shared<DescriptionList>();
    kinlume_client* native = client.native;
    client.requests.Run([native, fetched](const std::atomic<bool>&) { fetched->result = kinlume_client_get_data_descriptions(native, &fetched->list); });
    return fetched;
}

std::shared_ptr<ModelNames> NamesOf(const kinlume_data_descriptions& list) {
    auto names = std::make_shared<ModelNames>();
    const int count = std::clamp(list.nDescriptions, 0, KINLUME_MAX_DESCRIPTIONS);
    for (int i = 0; i < count; ++i) {
        const kinlume_description_entry& entry = list.Descriptions[i];
        if (entry.Description == nullptr) continue;
        if (entry.type == KINLUME_DESCRIPTOR_RIGID_BODY) {
            const auto& body = *static_cast<const kinlume_rigid_body_description*>(entry.Description);
            names->bodies.emplace(body.ID, Sanitized(body.Name, sizeof body.Name));  // the first of a repeated ID wins
            ++names->bodyCount;
        } else if (entry.type == KINLUME_DESCRIPTOR_SKELETON) {
            const auto& skeleton = *static_cast<const kinlume_skeleton_description*>(entry.Description);
            const int n = std::clamp(skeleton.nRigidBodies, 0, KINLUME_MAX_SKELETON_RIGIDBODIES);
            for (int k = 0; k < n; ++k) {
                const kinlume_rigid_body_description& segment = skeleton.RigidBodies[k];
                names->segments.emplace(std::make_pair(skeleton.ID, segment.ID),
                                        SegmentModel{Sanitized(segment.Name, sizeof segment.Name), segment.parentID});
            }
            names->segmentCount += n;
        }
    }
    return names;
}

// Asks for the models for the names of the frames' columns; a server that
// does not answer leaves the names as they were.
void UpdateNames(Client& client) {
    std::shared_ptr<DescriptionList> fetched = FetchModels(client);
    client.namesAsked = true;
    if (fetched->list != nullptr) client.names = NamesOf(*fetched->list);
}

const char* const kModelFields[] = {"type", "name", "id", "parent_id", "offset_m", "markers", "segments"};
const char* const kSegmentFields[] = {"id", "name", "parent_id", "offset_m"};

mxArray* Offset(const kinlume_rigid_body_description& b) {
    const double values[3] = {b.offsetx, b.offsety, b.offsetz};
    return Row(values, 3);
}

mxArray* ModelsStruct(const kinlume_data_descriptions& list) {
    const int count = std::clamp(list.nDescriptions, 0, KINLUME_MAX_DESCRIPTIONS);
    std::vector<const kinlume_description_entry*> known;
    for (int i = 0; i < count; ++i) {
        const kinlume_description_entry& e = list.Descriptions[i];
        if (e.Description != nullptr && e.type >= KINLUME_DESCRIPTOR_MARKER_SET && e.type <= KINLUME_DESCRIPTOR_SKELETON)
            known.push_back(&e);
    }
    mxArray* models = mxCreateStructMatrix(1, known.size(), 7, const_cast<const char**>(kModelFields));
    for (size_t i = 0; i < known.size(); ++i) {
        const kinlume_description_entry& e = *known[i];
        auto set = [&](const char* field, mxArray* value) { mxSetField(models, i, field, value); };
        if (e.type == KINLUME_DESCRIPTOR_MARKER_SET) {
            const auto& m = *static_cast<const kinlume_marker_set_description*>(e.Description);
            const int n = m.MarkerNames != nullptr ? std::max(m.nMarkers, 0) : 0;
            mxArray* markers = mxCreateCellMatrix(1, n);
            for (int k = 0; k < n; ++k)
                mxSetCell(markers, k,
                          mxCreateString(m.MarkerNames[k] != nullptr ? Sanitized(m.MarkerNames[k], KINLUME_MAX_NAMELENGTH).c_str() : ""));
            set("type", mxCreateString("marker_set"));
            set("name", mxCreateString(Sanitized(m.Name, sizeof m.Name).c_str()));
            set("markers", markers);
        } else if (e.type == KINLUME_DESCRIPTOR_RIGID_BODY) {
            const auto& b = *static_cast<const kinlume_rigid_body_description*>(e.Description);
            set("type", mxCreateString("rigid_body"));
            set("name", mxCreateString(Sanitized(b.Name, sizeof b.Name).c_str()));
            set("id", Scalar(b.ID));
            set("parent_id", Scalar(b.parentID));
            set("offset_m", Offset(b));
        } else {
            const auto& s = *static_cast<const kinlume_skeleton_description*>(e.Description);
            const int n = std::clamp(s.nRigidBodies, 0, KINLUME_MAX_SKELETON_RIGIDBODIES);
            mxArray* segments = mxCreateStructMatrix(1, n, 4, const_cast<const char**>(kSegmentFields));
            for (int k = 0; k < n; ++k) {
                const kinlume_rigid_body_description& b = s.RigidBodies[k];
                mxSetField(segments, k, "id", Scalar(b.ID));
                mxSetField(segments, k, "name", mxCreateString(Sanitized(b.Name, sizeof b.Name).c_str()));
                mxSetField(segments, k, "parent_id", Scalar(b.parentID));
                mxSetField(segments, k, "offset_m", Offset(b));
            }
            set("type", mxCreateString("skeleton"));
            set("name", mxCreateString(Sanitized(s.Name, sizeof s.Name).c_str()));
            set("id", Scalar(s.ID));
            set("segments", segments);
        }
    }
    return models;
}

// ----- frames ----------------------------------------------------------------------

// A pose (a slot's body, a retimer's pose: x, y, z, qx, qy, qz, qw) into
// element `at` of column-major position (3 planes) and orientation (4
// planes) arrays whose planes are `plane` elements apart.
template <typename Pose>
void SetPose(double* p, double* q, size_t at, size_t plane, const Pose& b) {
    p[at] = b.x;
    p[at + plane] = b.y;
    p[at + 2 * plane] = b.z;
    q[at] = b.qx;
    q[at + plane] = b.qy;
    q[at + 2 * plane] = b.qz;
    q[at + 3 * plane] = b.qw;
}

// The columns' position, orientation, error and tracked arrays of one kind.
// `single`: one polled frame, whose arrays drop the frame dimension.
struct PoseArrays {
    mxArray *position, *orientation, *meanError, *tracked;
    double *p, *q, *e;
    mxLogical* t;
    size_t frames, columns;

    PoseArrays(size_t n, size_t b, bool single)
        : position(single ? NaNs({b, 3}) : NaNs({n, b, 3})),
          orientation(single ? NaNs({b, 4}) : NaNs({n, b, 4})),
          meanError(NaNs({n, b})),
          tracked(Logicals(n, b)),
          p(Data<double>(position)), q(Data<double>(orientation)), e(Data<double>(meanError)),
          t(mxGetLogicals(tracked)), frames(n), columns(b) {}

    void Set(size_t frame, size_t column, const SlotBody& b) {
        const size_t at = frame + frames * column;
        SetPose(p, q, at, frames * columns, b);
        e[at] = b.meanError;
        // A body the server does not see comes with a zero quaternion.
        t[at] = b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0;
    }

    void Into(mxArray* s) {
        mxSetField(s, 0, "position_m", position);
        mxSetField(s, 0, "orientation_xyzw", orientation);
        mxSetField(s, 0, "mean_error_m", meanError);
        mxSetField(s, 0, "tracked", tracked);
    }
};

// The frames `at(0..n-1)` as read() gives them: one row per frame, one
// column per body, segment or marker. A frame's number is exact in a double.
template <typename At>
mxArray* FramesStruct(size_t n, At at, Columns& bodyColumns, Columns& segmentColumns, Columns& markerColumns,
                      const ModelNames& names, bool single) {
    // First pass: every body, segment and marker gets its column.
    std::vector<int> bodyColumn, segmentColumn, markerColumn;
    size_t totalBodies = 0, totalSegments = 0, totalMarkers = 0;
    for (size_t i = 0; i < n; ++i) {
        const SlotHeader& h = *at(i).header;
        totalBodies += h.bodies;
        totalSegments += h.segments;
        totalMarkers += h.markers;
    }
    bodyColumn.reserve(totalBodies);
    segmentColumn.reserve(totalSegments);
    markerColumn.reserve(totalMarkers);
    for (size_t i = 0; i < n; ++i) {
        const SlotView v = at(i);
        for (int k = 0; k < v.header->bodies; ++k) bodyColumn.push_back(bodyColumns.Find(k, v.bodies[k].id));
        for (int k = 0; k < v.header->segments; ++k)
            segmentColumn.push_back(segmentColumns.Find(k, SegmentKey(v.segments[k])));
        for (int k = 0; k < v.header->markers; ++k) markerColumn.push_back(markerColumns.Find(k, v.markers[k].ID));
    }
    const size_t nb = bodyColumns.Size(), ns = segmentColumns.Size(), nm = markerColumns.Size();

    mxArray* frameNumber = mxCreateDoubleMatrix(n, 1, mxREAL);
    mxArray* utc = Numeric({n, 1}, mxINT64_CLASS);
    mxArray* monotonic = Numeric({n, 1}, mxINT64_CLASS);
    mxArray* latency = mxCreateDoubleMatrix(n, 1, mxREAL);
    mxArray* timecode = Numeric({n, 1}, mxUINT32_CLASS);
    mxArray* subframe = Numeric({n, 1}, mxUINT32_CLASS);
    PoseArrays bodies(n, nb, single), segments(n, ns, single);
    mxArray* markerPosition = single ? NaNs({nm, 3}) : NaNs({n, nm, 3});
    mxArray* markerSize = NaNs({n, nm});
    double* mp = Data<double>(markerPosition);
    double* ms = Data<double>(markerSize);

    size_t bodyAt = 0, segmentAt = 0, markerAt = 0;
    for (size_t i = 0; i < n; ++i) {
        const SlotView v = at(i);
        const SlotHeader& h = *v.header;
        Data<double>(frameNumber)[i] = h.frameNumber;
        Data<int64_t>(utc)[i] = h.utcNs;
        Data<int64_t>(monotonic)[i] = h.monotonicNs;
        Data<double>(latency)[i] = h.latencyMs;
        Data<uint32_t>(timecode)[i] = h.timecode;
        Data<uint32_t>(subframe)[i] = h.subframe;
        for (int k = 0; k < h.bodies; ++k) bodies.Set(i, bodyColumn[bodyAt++], v.bodies[k]);
        for (int k = 0; k < h.segments; ++k) segments.Set(i, segmentColumn[segmentAt++], v.segments[k]);
        const size_t plane = n * nm;
        for (int k = 0; k < h.markers; ++k) {
            const kinlume_labeled_marker& m = v.markers[k];
            const size_t cell = i + n * markerColumn[markerAt++];
            mp[cell] = m.x;
            mp[cell + plane] = m.y;
            mp[cell + 2 * plane] = m.z;
            ms[cell] = m.size;
        }
    }

    mxArray* rigidBodies = Struct({"id", "name", "position_m", "orientation_xyzw", "mean_error_m", "tracked"});
    mxArray* bodyIds = mxCreateDoubleMatrix(1, nb, mxREAL);
    mxArray* bodyNames = mxCreateCellMatrix(1, nb);
    for (size_t c = 0; c < nb; ++c) {
        const auto id = static_cast<int32_t>(bodyColumns.Key(c));
        Data<double>(bodyIds)[c] = id;
        auto name = names.bodies.find(id);
        mxSetCell(bodyNames, c, mxCreateString(name != names.bodies.end() ? name->second.c_str() : ""));
    }
    mxSetField(rigidBodies, 0, "id", bodyIds);
    mxSetField(rigidBodies, 0, "name", bodyNames);
    bodies.Into(rigidBodies);

    mxArray* skeletons =
        Struct({"skeleton_id", "id", "name", "parent_id", "position_m", "orientation_xyzw", "mean_error_m", "tracked"});
    mxArray* skeletonIds = mxCreateDoubleMatrix(1, ns, mxREAL);
    mxArray* segmentIds = mxCreateDoubleMatrix(1, ns, mxREAL);
    mxArray* parentIds = mxCreateDoubleMatrix(1, ns, mxREAL);
    mxArray* segmentNames = mxCreateCellMatrix(1, ns);
    for (size_t c = 0; c < ns; ++c) {
        const int64_t key = segmentColumns.Key(c);
        const auto skeleton = static_cast<int32_t>(key >> 32);
        const auto id = static_cast<int32_t>(static_cast<uint32_t>(key & 0xffffffff));
        Data<double>(skeletonIds)[c] = skeleton;
        Data<double>(segmentIds)[c] = id;
        auto model = names.segments.find(std::make_pair(skeleton, id));
        const bool known = model != names.segments.end();
        Data<double>(parentIds)[c] = known ? model->second.parentId : std::numeric_limits<double>::quiet_NaN();
        mxSetCell(segmentNames, c, mxCreateString(known ? model->second.name.c_str() : ""));
    }
    mxSetField(skeletons, 0, "skeleton_id", skeletonIds);
    mxSetField(skeletons, 0, "id", segmentIds);
    mxSetField(skeletons, 0, "name", segmentNames);
    mxSetField(skeletons, 0, "parent_id", parentIds);
    segments.Into(skeletons);

    mxArray* labeled = Struct({"id", "position_m", "size_m"});
    mxArray* markerIds = mxCreateDoubleMatrix(1, nm, mxREAL);
    for (size_t c = 0; c < nm; ++c) Data<double>(markerIds)[c] = static_cast<double>(markerColumns.Key(c));
    mxSetField(labeled, 0, "id", markerIds);
    mxSetField(labeled, 0, "position_m", markerPosition);
    mxSetField(labeled, 0, "size_m", markerSize);

    mxArray* f = Struct({"frame_number", "arrival_utc_ns", "arrival_monotonic_ns", "latency_ms", "timecode", "subframe",
                         "rigid_bodies", "skeletons", "labeled_markers"});
    mxSetField(f, 0, "frame_number", frameNumber);
    mxSetField(f, 0, "arrival_utc_ns", utc);
    mxSetField(f, 0, "arrival_monotonic_ns", monotonic);
    mxSetField(f, 0, "latency_ms", latency);
    mxSetField(f, 0, "timecode", timecode);
    mxSetField(f, 0, "subframe", subframe);
    mxSetField(f, 0, "rigid_bodies", rigidBodies);
    mxSetField(f, 0, "skeletons", skeletons);
    mxSetField(f, 0, "labeled_markers", labeled);
    return f;
}

// One frame copied out of the library's record, sized to it.
struct FrameCopy {
    bool present = false;
    SlotHeader header{};
    std::vector<SlotBody> bodies, segments;
    std::vector<kinlume_labeled_marker> markers;

    void From(const kinlume_frame& frame, const kinlume_frame_arrival& arrival) {
        const SlotCapacity content = kinlume_matlab::FrameContent(frame);
        bodies.resize(content.bodies);
        segments.resize(content.segments);
        markers.resize(content.markers);
        kinlume_matlab::CopyFrame(frame, arrival, content, header, bodies.data(), segments.data(), markers.data());
        present = true;
    }
    SlotView View() const { return SlotView{&header, bodies.data(), segments.data(), markers.data()}; }
};

std::shared_ptr<FrameCopy> PollFrame(Client& client) {
    auto copy = std::make_shared<FrameCopy>();
    kinlume_client* native = client.native;
    client.requests.Run([native, copy](const std::atomic<bool>&) {
        const kinlume_frame* frame = kinlume_client_poll_frame(native);
        if (frame == nullptr) return;
        kinlume_frame_arrival arrival{};
        if (kinlume_client_get_polled_frame_arrival(native, &arrival) != KINLUME_OK) arrival = kinlume_frame_arrival{};
        copy->From(*frame, arrival);
    });
    return copy;
}

// ----- axes and the retimer -------------------------------------------------------------

struct AxesName {
    const char* name;
    int value;
};
// The names of every interface (the Python package's kinlume.Axes, in lower case).
const AxesName kAxes[] = {{"y_up_right_handed", KINLUME_AXES_Y_UP_RIGHT_HANDED},
                          {"z_up_right_handed", KINLUME_AXES_Z_UP_RIGHT_HANDED},
                          {"y_up_left_handed", KINLUME_AXES_Y_UP_LEFT_HANDED},
                          {"z_up_left_handed", KINLUME_AXES_Z_UP_LEFT_HANDED}};

// A convention by its name, in any case; -1 for '', the server's own axes.
int AxesOf(const mxArray* a) {
    const std::string name = Lowercase(Text(a, "axes"));
    if (name.empty()) return -1;
    std::string names;
    for (const AxesName& axes : kAxes) {
        if (name == axes.name) return axes.value;
        names += std::string(names.empty() ? "" : ", ") + axes.name;
    }
    Fail("kinlume:argument", "unknown axes '" + name + "' (one of " + names + ")");
}

// A server's axes by its up axis: right-handed, as every server's are.
int ServerAxesOf(const mxArray* a) {
    const std::string up = Lowercase(Text(a, "serverUp"));
    if (up == "y") return KINLUME_AXES_Y_UP_RIGHT_HANDED;
    if (up == "z") return KINLUME_AXES_Z_UP_RIGHT_HANDED;
    Fail("kinlume:argument", "serverUp must be 'y' or 'z'");
}

// Owns a retimer until a client takes it.
struct RetimerHandle {
    kinlume_retimer* retimer = nullptr;
    RetimerHandle() = default;
    RetimerHandle(const RetimerHandle&) = delete;
    RetimerHandle& operator=(const RetimerHandle&) = delete;
    ~RetimerHandle() { kinlume_retimer_destroy(retimer); }
    kinlume_retimer* Release() { return std::exchange(retimer, nullptr); }
};

// false: none; true: the library's defaults; a struct: its fields, named as
// in the Python package, over the defaults. The ranges are kinlume.h's.
void MakeRetimer(const mxArray* a, RetimerHandle& out) {
    kinlume_retimer_options o;
    kinlume_retimer_default_options(&o);
    if (!mxIsStruct(a)) {
        if (Number(a, "retimer") == 0) return;
    } else {
        if (mxGetNumberOfElements(a) != 1) Fail("kinlume:argument", "retimer options must be a 1 x 1 struct");
        const char* const known = "interpolation, max_bodies, history_frames, prediction_periods, gap_periods, fit_seconds";
        for (int i = 0; i < mxGetNumberOfFields(a); ++i) {
            const std::string name = mxGetFieldNameByNumber(a, i);
            const mxArray* value = mxGetFieldByNumber(a, 0, i);
            if (value == nullptr) Fail("kinlume:argument", "retimer option " + name + " has no value");
            if (name == "interpolation") {
                const std::string kind = Lowercase(Text(value, "interpolation"));
                if (kind == "cubic") o.interpolation = KINLUME_INTERPOLATION_CUBIC;
                else if (kind == "linear") o.interpolation = KINLUME_INTERPOLATION_LINEAR;
                else Fail("kinlume:argument", "interpolation must be 'cubic' or 'linear', not '" + kind + "'");
            } else if (name == "max_bodies") {
                o.maxBodies = static_cast<int32_t>(Integer(value, "max_bodies", 1, 100000));
            } else if (name == "history_frames") {
                o.historyFrames = static_cast<int32_t>(Integer(value, "history_frames", 4, 1024));
            } else if (name == "prediction_periods") {
                o.predictionPeriods = Bounded(value, "prediction_periods", 0, 100);
            } else if (name == "gap_periods") {
                o.gapPeriods = Bounded(value, "gap_periods", 1, 1000);
            } else if (name == "fit_seconds") {
                o.fitSeconds = Bounded(value, "fit_seconds", 0.1, 60);
            } else {
                Fail("kinlume:argument", "unknown retimer option '" + name + "' (options: " + known + ")");
            }
        }
    }
    out.retimer = kinlume_retimer_create(&o);
    // The options are in range: only memory can fail.
    if (out.retimer == nullptr) throw std::bad_alloc();
}

// ----- commands ----------------------------------------------------------------------

void Create(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 10,
                  "h = kinlume_mex('create', server, local, unicast, commandPort, dataPort, multicastGroup, "
                  "serverUp, axes, retimer)");
    auto client = std::make_unique<Client>();
    client->server = Text(prhs[1], "server", false);
    client->local = Text(prhs[2], "local");
    client->unicast = Number(prhs[3], "unicast") != 0;
    client->commandPort = static_cast<int>(Integer(prhs[4], "commandPort", 1, 65535));
    client->dataPort = static_cast<int>(Integer(prhs[5], "dataPort", 1, 65535));
    client->group = Text(prhs[6], "multicastGroup", false);
    const int serverAxes = ServerAxesOf(prhs[7]);
    const int axes = AxesOf(prhs[8]);
    RetimerHandle retimer;
    MakeRetimer(prhs[9], retimer);

    PinModule();
    kinlume_set_log_callback(KINLUME_LOG_ERROR, OnLog);
    TakeLastError();
    client->native = kinlume_client_create(client->unicast ? KINLUME_UNICAST : KINLUME_MULTICAST);
    if (client->native == nullptr) Fail("kinlume:connection", "cannot create a client");
    // Both before the first frame: every frame, and every model, is converted and fed.
    if (axes >= 0) {
        const int set = kinlume_client_set_axes(client->native, serverAxes, axes);
        if (set != KINLUME_OK) FailWithResult("kinlume:argument", "cannot convert the axes", set);
    }
    if (retimer.retimer != nullptr) {
        const int attached = kinlume_retimer_attach(retimer.retimer, client->native);
        if (attached != KINLUME_OK) FailWithResult("kinlume:connection", "cannot attach the retimer", attached);
        client->retimer = retimer.Release();
    }
    kinlume_client_set_data_callback(client->native, OnFrame, client.get());
    if (!client->unicast) kinlume_client_set_multicast_group(client->native, client->group.c_str());
    const int result = kinlume_client_initialize(client->native, client->local.c_str(), client->server.c_str(),
                                                 client->commandPort, client->dataPort);
    if (result != KINLUME_OK) {
        const std::string reason = TakeLastError();
        FailWithResult("kinlume:connection",
                       "cannot connect to " + client->server + ":" + std::to_string(client->commandPort) + " from " +
                           (client->local.empty() ? "the first local address" : client->local) +
                           (reason.empty() ? "" : ": " + reason),
                       result);
    }
    const uint64_t handle = g_NextHandle++;
    g_Clients.emplace(handle, std::move(client));
    plhs[0] = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
    *Data<uint64_t>(plhs[0]) = handle;
}

void Destroy(int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "kinlume_mex('destroy', h)");
    auto found = g_Clients.find(HandleOf(prhs[1]));
    if (found == g_Clients.end()) return;  // deleting twice is no error
    std::unique_ptr<Client> client = std::move(found->second);
    g_Clients.erase(found);
}

void Models(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "m = kinlume_mex('models', h)");
    Client& client = ClientOf(prhs[1]);
    std::shared_ptr<DescriptionList> fetched = FetchModels(client);
    if (fetched->result < 0) FailWithResult("kinlume:request", "model definitions failed", fetched->result);
    if (fetched->list == nullptr)
        Fail("kinlume:timeout", "no model definitions from " + client.server + ":" + std::to_string(client.commandPort) +
                                    " within 3 tries of 100 ms");
    client.names = NamesOf(*fetched->list);
    client.namesAsked = true;
    plhs[0] = ModelsStruct(*fetched->list);
}

void Command(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 5, "r = kinlume_mex('command', h, text, tries, timeoutMs)");
    Client& client = ClientOf(prhs[1]);
    const std::string text = Text(prhs[2], "command", true, KINLUME_MAX_MESSAGE_LENGTH);
    const int tries = static_cast<int>(Integer(prhs[3], "tries", 1, 1 << 20));
    const int timeoutMs = static_cast<int>(Integer(prhs[4], "timeout", 1, 1 << 30));
    struct Reply {
        int result = KINLUME_ERROR_NO_CORE;
        std::string bytes;
    };
    auto reply = std::make_shared<Reply>();
    kinlume_client* native = client.native;
    // The tries go out in runs of about 200 ms, each a request of its own:
    // an interrupted command ends within one run.
    const int triesPerRun = std::max(1, 200 / timeoutMs);
    client.requests.Run([native, text, tries, timeoutMs, triesPerRun, reply](const std::atomic<bool>& abandoned) {
        for (int left = tries; left > 0 && !abandoned;) {
            const int run = std::min(left, triesPerRun);
            left -= run;
            void* response = nullptr;
            int size = 0;
            reply->result = kinlume_client_send_message_and_wait(native, text.c_str(), run, timeoutMs, &response, &size);
            // The reply's buffer is the next request's: copied here.
            if (reply->result == KINLUME_OK && response != nullptr && size > 0)
                reply->bytes.assign(static_cast<const char*>(response), static_cast<size_t>(size));
            if (reply->result != KINLUME_ERROR_NETWORK) break;  // answered or refused: no more tries
        }
    });
    switch (reply->result) {
        case KINLUME_OK: {
            std::string& r = reply->bytes;
            if (!r.empty() && r.back() == '\0') r.pop_back();
            // A row of the reply's bytes as characters (one char per byte, as
            // mxCreateString would stop at a NUL byte inside).
            mwSize dims[2] = {1, static_cast<mwSize>(r.size())};
            mxArray* out = mxCreateCharArray(2, dims);
            mxChar* chars = static_cast<mxChar*>(mxGetData(out));
            for (size_t i = 0; i < r.size(); ++i) chars[i] = static_cast<unsigned char>(r[i]);
            plhs[0] = out;
            return;
        }
        case KINLUME_ERROR_NOT_RECOGNIZED:
            FailWithResult("kinlume:request", "the server does not recognise the request " + Quoted(text), reply->result);
        case KINLUME_ERROR_NETWORK:
            FailWithResult("kinlume:timeout",
                           "no reply to " + Quoted(text) + " from " + client.server + ":" +
                               std::to_string(client.commandPort) + " within " + std::to_string(tries) + " tries of " +
                               std::to_string(timeoutMs) + " ms",
                           reply->result);
        case KINLUME_ERROR_INTERNAL:
            FailWithResult("kinlume:request", "the server answered " + Quoted(text) + " with an unexpected reply",
                           reply->result);
        default:
            FailWithResult("kinlume:request", "request " + Quoted(text) + " failed", reply->result);
    }
}

void Send(int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 3, "kinlume_mex('send', h, text)");
    Client& client = ClientOf(prhs[1]);
    const std::string text = Text(prhs[2], "message", true, KINLUME_MAX_MESSAGE_LENGTH);
    kinlume_client* native = client.native;
    auto sent = std::make_shared<int>(KINLUME_OK);
    client.requests.Run([native, text, sent](const std::atomic<bool>&) { *sent = kinlume_client_send_message(native, text.c_str()); });
    const int result = *sent;
    if (result != KINLUME_OK) FailWithResult("kinlume:request", "cannot send " + Quoted(text), result);
}

void Poll(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "f = kinlume_mex('poll', h)");
    Client& client = ClientOf(prhs[1]);
    if (!client.namesAsked) UpdateNames(client);  // the names of the polled frame's bodies
    std::shared_ptr<FrameCopy> copy = PollFrame(client);
    if (!copy->present) {
        plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
        return;
    }
    Columns bodies, segments, markers;  // the polled frame's own, in its order
    plhs[0] = FramesStruct(1, [&](size_t) { return copy->View(); }, bodies, segments, markers, *client.names, true);
}

// A slot's capacity of one kind: the option, or what the scene holds now
// (the larger of the models' count and the polled frame's) with room to grow.
int SlotEntries(long long option, int models, int polled, int fallback) {
    if (option >= 0) return static_cast<int>(option);
    const int seen = std::max(models, polled);
    if (seen <= 0) return fallback;
    return seen + seen / 4 + 4;
}

void Start(int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 6, "kinlume_mex('start', h, frames, bodies, segments, markers)");
    Client& client = ClientOf(prhs[1]);
    const auto frames = static_cast<size_t>(Integer(prhs[2], "frames", 1, 10000000));
    const long long bodies = Integer(prhs[3], "rigid_bodies", -1, KINLUME_MAX_RIGIDBODIES);
    const long long segments = Integer(prhs[4], "skeleton_segments", -1, KINLUME_MAX_SKELETONS * KINLUME_MAX_SKELETON_RIGIDBODIES);
    const long long markers = Integer(prhs[5], "labeled_markers", -1, KINLUME_MAX_LABELED_MARKERS);
    if (client.buffering) Fail("kinlume:state", "the client is already started: call stop() first");

    // The names of read()'s columns, and the scene's size where a capacity is to be chosen.
    UpdateNames(client);
    SlotCapacity polled{0, 0, 0};
    if (bodies < 0 || segments < 0 || markers < 0) {
        std::shared_ptr<FrameCopy> copy = PollFrame(client);
        if (copy->present) polled = SlotCapacity{int(copy->bodies.size()), int(copy->segments.size()), int(copy->markers.size())};
    }
    const SlotCapacity capacity{SlotEntries(bodies, client.names->bodyCount, polled.bodies, 64),
                                SlotEntries(segments, client.names->segmentCount, polled.segments, 256),
                                SlotEntries(markers, 0, polled.markers, 256)};
    const double bytes = double(frames) * (sizeof(SlotHeader) + sizeof(SlotBody) * (capacity.bodies + capacity.segments) +
                                          sizeof(kinlume_labeled_marker) * capacity.markers);
    if (bytes > 4.0 * (1 << 30)) {
        Fail("kinlume:argument", "a ring of " + std::to_string(frames) + " frames would take " +
                                     std::to_string(static_cast<long long>(bytes / (1 << 20))) +
                                     " MiB (at most 4096): buffer fewer frames, or read more often");
    }
    auto ring = std::make_unique<FrameRing>(frames, capacity);
    client.bodyColumns = Columns();
    client.segmentColumns = Columns();
    client.markerColumns = Columns();
    {
        std::lock_guard<std::mutex> lock(client.ringMutex);
        std::swap(client.ring, ring);
    }
    client.buffering.store(true, std::memory_order_release);
    // `ring` now holds the previous ring: no listener can reach it any more.
}

void Stop(int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "kinlume_mex('stop', h)");
    // The ring stays: read() gives the frames buffered before the stop.
    ClientOf(prhs[1]).buffering.store(false, std::memory_order_release);
}

// Claims the ring's frames and gives them back to the listener however the
// call ends.
struct ClaimScope {
    FrameRing& ring;
    FrameRing::Claim claim;
    explicit ClaimScope(FrameRing& r) : ring(r), claim(r.ClaimAll()) {}
    ClaimScope(const ClaimScope&) = delete;
    ClaimScope& operator=(const ClaimScope&) = delete;
    ~ClaimScope() { ring.Release(); }
};

void Read(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "F = kinlume_mex('read', h)");
    Client& client = ClientOf(prhs[1]);
    if (!client.ring) Fail("kinlume:state", "the client is not started: call start() first");
    FrameRing& ring = *client.ring;
    ClaimScope scope(ring);
    mxArray* f = FramesStruct(
        scope.claim.count, [&](size_t i) { return ring.Claimed(i); }, client.bodyColumns, client.segmentColumns,
        client.markerColumns, *client.names, false);
    mxAddField(f, "dropped");
    mxSetField(f, 0, "dropped", Scalar(static_cast<double>(scope.claim.dropped)));
    mxAddField(f, "truncated");
    mxSetField(f, 0, "truncated", Scalar(static_cast<double>(scope.claim.truncated)));
    plhs[0] = f;
}

void Status(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "s = kinlume_mex('status', h)");
    Client& client = ClientOf(prhs[1]);
    mxArray* s = Struct({"started", "received", "dropped", "frames", "rigid_bodies", "skeleton_segments", "labeled_markers"});
    FrameRing* ring = client.ring.get();
    const SlotCapacity capacity = ring != nullptr ? ring->Capacity() : SlotCapacity{0, 0, 0};
    mxSetField(s, 0, "started", mxCreateLogicalScalar(client.buffering.load()));
    mxSetField(s, 0, "received", Scalar(ring != nullptr ? static_cast<double>(ring->Received()) : 0));
    mxSetField(s, 0, "dropped", Scalar(ring != nullptr ? static_cast<double>(ring->Dropped()) : 0));
    mxSetField(s, 0, "frames", Scalar(ring != nullptr ? static_cast<double>(ring->Frames()) : 0));
    mxSetField(s, 0, "rigid_bodies", Scalar(capacity.bodies));
    mxSetField(s, 0, "skeleton_segments", Scalar(capacity.segments));
    mxSetField(s, 0, "labeled_markers", Scalar(capacity.markers));
    plhs[0] = s;
}

// A client of the other connection type on the same addresses, for as long
// as a probe listens.
struct ProbeClient {
    kinlume_client* native = nullptr;
    std::atomic<int> frames{0};
    ProbeClient() = default;
    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;
    ~ProbeClient() { kinlume_client_destroy(native); }
};

void OnProbeFrame(const kinlume_frame*, void* user) { ++static_cast<ProbeClient*>(user)->frames; }

void Probe(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 3, "tf = kinlume_mex('probe', h, seconds)");
    Client& client = ClientOf(prhs[1]);
    const double seconds = Number(prhs[2], "seconds");
    if (!(seconds >= 0 && seconds <= 60)) Fail("kinlume:argument", "seconds must be from 0 to 60");
    ProbeClient probe;
    probe.native = kinlume_client_create(client.unicast ? KINLUME_MULTICAST : KINLUME_UNICAST);
    bool arrived = false;
    if (probe.native != nullptr) {
        kinlume_client_set_data_callback(probe.native, OnProbeFrame, &probe);
        if (client.unicast) kinlume_client_set_multicast_group(probe.native, client.group.c_str());
        if (kinlume_client_initialize(probe.native, client.local.c_str(), client.server.c_str(), client.commandPort,
                                      client.dataPort) == KINLUME_OK)
            arrived = WaitInterruptibly(seconds, [&] { return probe.frames.load() > 0; });
    }
    plhs[0] = mxCreateLogicalScalar(arrived);
}

// Every body's pose at t, one row per body in the order they first appeared.
void PoseAt(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 3, "p = kinlume_mex('pose_at', h, t)");
    Client& client = ClientOf(prhs[1]);
    const int64_t t = TimeNs(prhs[2], "t");
    if (client.retimer == nullptr)
        Fail("kinlume:state", "this client was made with 'retimer', false: it has no poses at any time");
    // Sized by the bodies known; a body that appears meanwhile waits for the next call.
    const int known = kinlume_retimer_pose_at(client.retimer, t, nullptr, 0);
    if (known < 0) FailWithResult("kinlume:request", "pose_at failed", known);
    if (client.poses.size() < static_cast<size_t>(known)) client.poses.resize(static_cast<size_t>(known));
    const int written = kinlume_retimer_pose_at(client.retimer, t, client.poses.data(), known);
    const auto n = static_cast<size_t>(std::clamp(written, 0, known));

    mxArray* ids = mxCreateDoubleMatrix(n, 1, mxREAL);
    mxArray* skeletons = mxCreateDoubleMatrix(n, 1, mxREAL);
    mxArray* position = mxCreateDoubleMatrix(n, 3, mxREAL);
    mxArray* orientation = mxCreateDoubleMatrix(n, 4, mxREAL);
    mxArray* states = mxCreateDoubleMatrix(n, 1, mxREAL);
    double* p = Data<double>(position);
    double* q = Data<double>(orientation);
    for (size_t i = 0; i < n; ++i) {
        const kinlume_pose& pose = client.poses[i];
        Data<double>(ids)[i] = pose.id;
        Data<double>(skeletons)[i] = pose.skeletonId;
        SetPose(p, q, i, n, pose);
        Data<double>(states)[i] = pose.state;
    }
    mxArray* s = Struct({"id", "skeleton_id", "position_m", "orientation_xyzw", "state"});
    mxSetField(s, 0, "id", ids);
    mxSetField(s, 0, "skeleton_id", skeletons);
    mxSetField(s, 0, "position_m", position);
    mxSetField(s, 0, "orientation_xyzw", orientation);
    mxSetField(s, 0, "state", states);
    plhs[0] = s;
}

mxArray* Int64(int64_t value) {
    mxArray* a = mxCreateNumericMatrix(1, 1, mxINT64_CLASS, mxREAL);
    *Data<int64_t>(a) = value;
    return a;
}

void RetimerClock(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "k = kinlume_mex('retimer_clock', h)");
    Client& client = ClientOf(prhs[1]);
    if (client.retimer == nullptr) Fail("kinlume:state", "this client was made with 'retimer', false: it has no clock");
    kinlume_retimer_clock k{};
    const int result = kinlume_retimer_get_clock(client.retimer, &k);
    if (result != KINLUME_OK) FailWithResult("kinlume:request", "retimer_clock failed", result);
    mxArray* s = Struct({"period_ns", "residual_ns", "newest_frame_ns", "newest_frame", "frames", "fitted_frames",
                         "reanchors", "restarts", "bodies", "bodies_ignored"});
    mxSetField(s, 0, "period_ns", Scalar(k.periodNs));
    mxSetField(s, 0, "residual_ns", Scalar(k.residualNs));
    mxSetField(s, 0, "newest_frame_ns", Int64(k.newestFrameNs));
    mxSetField(s, 0, "newest_frame", Scalar(k.newestFrame));
    mxSetField(s, 0, "frames", Scalar(static_cast<double>(k.frames)));
    mxSetField(s, 0, "fitted_frames", Scalar(k.fittedFrames));
    mxSetField(s, 0, "reanchors", Scalar(k.reanchors));
    mxSetField(s, 0, "restarts", Scalar(k.restarts));
    mxSetField(s, 0, "bodies", Scalar(k.bodies));
    mxSetField(s, 0, "bodies_ignored", Scalar(k.bodiesIgnored));
    plhs[0] = s;
}

const char* const kEulerOrders[24] = {"XYZs", "XYXs", "XZYs", "XZXs", "YZXs", "YZYs", "YXZs", "YXYs",
                                      "ZXYs", "ZXZs", "ZYXs", "ZYZs", "ZYXr", "XYXr", "YZXr", "XZXr",
                                      "XZYr", "YZYr", "ZXYr", "YXYr", "YXZr", "ZXZr", "XYZr", "ZYZr"};

int EulerOrder(const mxArray* a) {
    if (mxIsChar(a)) {
        const std::string name = Text(a, "order");
        for (int i = 0; i < 24; ++i)
            if (name == kEulerOrders[i]) return i;
        Fail("kinlume:argument", "unknown Euler order '" + name + "' (one of XYZs ... ZYZr: three axes, then s for static or r for rotating)");
    }
    return static_cast<int>(Integer(a, "order", 0, 23));
}

// Quaternions along the last dimension (of length 4) to angles along it (of
// length 3), in radians; a 4-element vector gives a 1 x 3 row. A quaternion
// with a NaN (a body that was not in the frame) gives NaN angles.
void QuatToEuler(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 3, "e = kinlume_mex('quat_to_euler', q, order)");
    const mxArray* q = prhs[1];
    const mxClassID type = mxGetClassID(q);
    if ((type != mxDOUBLE_CLASS && type != mxSINGLE_CLASS) || mxIsComplex(q) || mxIsSparse(q))
        Fail("kinlume:argument", "q must be a real double or single array");
    const int order = EulerOrder(prhs[2]);
    const mwSize rank = mxGetNumberOfDimensions(q);
    const mwSize* dims = mxGetDimensions(q);
    std::vector<mwSize> out(dims, dims + rank);
    const size_t total = mxGetNumberOfElements(q);
    if (total == 4 && rank == 2 && (dims[0] == 1 || dims[1] == 1)) {
        out = {1, 3};
    } else if (dims[rank - 1] == 4) {
        out[rank - 1] = 3;
    } else {
        Fail("kinlume:argument", "q must have 4 elements (x, y, z, w) along its last dimension");
    }
    const size_t count = total / 4;
    mxArray* e = mxCreateNumericArray(out.size(), out.data(), mxDOUBLE_CLASS, mxREAL);
    double* angles = Data<double>(e);
    for (size_t i = 0; i < count; ++i) {
        float v[4];
        bool missing = false;
        for (int c = 0; c < 4; ++c) {
            const size_t at = i + count * c;
            v[c] = type == mxDOUBLE_CLASS ? static_cast<float>(static_cast<const double*>(mxGetData(q))[at])
                                          : static_cast<const float*>(mxGetData(q))[at];
            missing |= std::isnan(v[c]);
        }
        float a[3] = {0, 0, 0};
        if (!missing) kinlume_quat_to_euler(v, order, &a[0], &a[1], &a[2]);
        for (int c = 0; c < 3; ++c) angles[i + count * c] = missing ? std::numeric_limits<double>::quiet_NaN() : a[c];
    }
    plhs[0] = e;
}

// The C interface's defaults and message limit, for the package's M files
// (kinlume.defaults), which take them from here instead of writing them again.
void Defaults(mxArray* plhs[], int nrhs) {
    NeedArguments(nrhs, 1, "d = kinlume_mex('defaults')");
    mxArray* d = Struct({"command_port", "data_port", "multicast_group", "request_tries", "request_timeout_ms",
                         "max_message_length"});
    mxSetField(d, 0, "command_port", Scalar(KINLUME_DEFAULT_COMMAND_PORT));
    mxSetField(d, 0, "data_port", Scalar(KINLUME_DEFAULT_DATA_PORT));
    mxSetField(d, 0, "multicast_group", mxCreateString(KINLUME_DEFAULT_MULTICAST_GROUP));
    mxSetField(d, 0, "request_tries", Scalar(KINLUME_DEFAULT_REQUEST_TRIES));
    mxSetField(d, 0, "request_timeout_ms", Scalar(KINLUME_DEFAULT_REQUEST_TIMEOUT_MS));
    mxSetField(d, 0, "max_message_length", Scalar(KINLUME_MAX_MESSAGE_LENGTH));
    plhs[0] = d;
}

void ResultText(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    NeedArguments(nrhs, 2, "t = kinlume_mex('result_text', code)");
    const auto code = static_cast<int>(
        Integer(prhs[1], "code", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    plhs[0] = mxCreateString(kinlume_result_text(code));
}

void Dispatch(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1 || !mxIsChar(prhs[0])) Fail("kinlume:argument", "usage: kinlume_mex(command, ...)");
    const std::string command = Text(prhs[0], "command");
    if (command == "create") return Create(plhs, nrhs, prhs);
    if (command == "destroy") return Destroy(nrhs, prhs);
    if (command == "server") {
        NeedArguments(nrhs, 2, "s = kinlume_mex('server', h)");
        plhs[0] = ServerStruct(ClientOf(prhs[1]));
        return;
    }
    if (command == "models") return Models(plhs, nrhs, prhs);
    if (command == "command") return Command(plhs, nrhs, prhs);
    if (command == "send") return Send(nrhs, prhs);
    if (command == "poll") return Poll(plhs, nrhs, prhs);
    if (command == "start") return Start(nrhs, prhs);
    if (command == "stop") return Stop(nrhs, prhs);
    if (command == "read") return Read(plhs, nrhs, prhs);
    if (command == "status") return Status(plhs, nrhs, prhs);
    if (command == "probe") return Probe(plhs, nrhs, prhs);
    if (command == "pose_at") return PoseAt(plhs, nrhs, prhs);
    if (command == "retimer_clock") return RetimerClock(plhs, nrhs, prhs);
    if (command == "monotonic_ns") {
        NeedArguments(nrhs, 1, "t = kinlume_mex('monotonic_ns')");
        plhs[0] = Int64(kinlume_monotonic_ns());
        return;
    }
    if (command == "quat_to_euler") return QuatToEuler(plhs, nrhs, prhs);
    if (command == "defaults") return Defaults(plhs, nrhs);
    if (command == "result_text") return ResultText(plhs, nrhs, prhs);
    if (command == "live") {  // the number of live clients, for the tests' leak checks
        plhs[0] = Scalar(static_cast<double>(g_Clients.size()));
        return;
    }
    Fail("kinlume:argument", "unknown command '" + command + "'");
}

// The failure to raise once the call's objects are gone.
char g_ErrorId[64];
char g_ErrorText[2048];

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    mexAtExit(StopAllClients);  // again at every call: a reload after clear mex needs it anew
    if (g_NextHandle == 0) {
        std::random_device random;
        g_NextHandle = ((uint64_t{random()} << 32) ^ random()) | (uint64_t{1} << 62);
    }
    bool failed = false;
    try {
        Dispatch(plhs, nrhs, prhs);
    } catch (const MexError& e) {
        failed = true;
        std::snprintf(g_ErrorId, sizeof g_ErrorId, "%s", e.id);
        std::snprintf(g_ErrorText, sizeof g_ErrorText, "%s", e.message.c_str());
    } catch (const std::bad_alloc&) {
        failed = true;
        std::snprintf(g_ErrorId, sizeof g_ErrorId, "kinlume:memory");
        std::snprintf(g_ErrorText, sizeof g_ErrorText, "out of memory");
    }
    if (failed) mexErrMsgIdAndTxt(g_ErrorId, "%s", g_ErrorText);
}
