// The Octave suite's window on the C suites' simulator fixture
// (tests/capi/SimFixture.h): a simulated server in the interpreter's own
// process, what each of its frames and its models hold (read from the native
// records, never through the package under test), the library's Euler helper
// and result words called directly (from the shared library, not the copy
// inside the package's MEX file), a silent UDP port, and the process's
// threads and descriptors.
//
//   s = kinlume_testsim_mex('start', rate, rigid_bodies, markers_per_body, skeletons,
//                           skeleton_bodies, marker_sets, labeled_markers, other_markers)
//   kinlume_testsim_mex('stop', s.handle)
//   f = kinlume_testsim_mex('frame_fields', s.handle, frame_number)   % names, values, texts
//   f = kinlume_testsim_mex('model_fields', s.handle)
//   [reply, known] = kinlume_testsim_mex('answer', s.handle, request)
//   e = kinlume_testsim_mex('euler', q, order)     % one quaternion, order 0..23
//   t = kinlume_testsim_mex('result_text', code)
//   port = kinlume_testsim_mex('silent_open')      % a bound UDP port that never answers
//   kinlume_testsim_mex('silent_close')
//   n = kinlume_testsim_mex('threads'), n = kinlume_testsim_mex('descriptors')
#include <mex.h>

#include <kinlume/kinlume.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "SimFixture.h"

namespace {

std::map<int, testsim*> g_Sims;
int g_NextSim = 1;
int g_Silent = -1;

void StopAll() {
    for (auto& [handle, sim] : g_Sims) testsim_stop(sim);
    g_Sims.clear();
    if (g_Silent >= 0) close(g_Silent);
    g_Silent = -1;
}

testsim* SimOf(const mxArray* a) {
    auto found = g_Sims.find(static_cast<int>(mxGetScalar(a)));
    if (found == g_Sims.end()) mexErrMsgIdAndTxt("testsim:handle", "no such simulator");
    return found->second;
}

std::string Text(const mxArray* a) {
    char* chars = mxArrayToString(a);
    std::string text = chars != nullptr ? chars : "";
    mxFree(chars);
    return text;
}

mxArray* FieldsStruct(const std::vector<testsim_field>& fields, int count) {
    const char* names[] = {"names", "values", "texts"};
    mxArray* s = mxCreateStructMatrix(1, 1, 3, names);
    mxArray* n = mxCreateCellMatrix(count, 1);
    mxArray* v = mxCreateDoubleMatrix(count, 1, mxREAL);
    mxArray* t = mxCreateCellMatrix(count, 1);
    for (int i = 0; i < count; ++i) {
        mxSetCell(n, i, mxCreateString(fields[i].name));
        static_cast<double*>(mxGetData(v))[i] = fields[i].value;
        mxSetCell(t, i, mxCreateString(fields[i].text));
    }
    mxSetField(s, 0, "names", n);
    mxSetField(s, 0, "values", v);
    mxSetField(s, 0, "texts", t);
    return s;
}

template <typename Get>
mxArray* Fields(Get get) {
    std::vector<testsim_field> fields(4096);
    int count = get(fields.data(), static_cast<int>(fields.size()));
    if (count < 0) {
        fields.resize(1 << 17);
        count = get(fields.data(), static_cast<int>(fields.size()));
    }
    if (count < 0) mexErrMsgIdAndTxt("testsim:fields", "too many fields");
    return FieldsStruct(fields, count);
}

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    mexAtExit(StopAll);
    if (nrhs < 1 || !mxIsChar(prhs[0])) mexErrMsgIdAndTxt("testsim:usage", "kinlume_testsim_mex(command, ...)");
    const std::string command = Text(prhs[0]);
    auto arg = [&](int i) { return static_cast<int>(mxGetScalar(prhs[i])); };
    if (command == "start" && nrhs == 9) {
        testsim* sim = testsim_start_scene(arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8));
        if (sim == nullptr) mexErrMsgIdAndTxt("testsim:start", "the simulator did not start");
        const int handle = g_NextSim++;
        g_Sims[handle] = sim;
        const char* names[] = {"handle", "port"};
        plhs[0] = mxCreateStructMatrix(1, 1, 2, names);
        mxSetField(plhs[0], 0, "handle", mxCreateDoubleScalar(handle));
        mxSetField(plhs[0], 0, "port", mxCreateDoubleScalar(testsim_command_port(sim)));
    } else if (command == "stop" && nrhs == 2) {
        testsim* sim = SimOf(prhs[1]);
        g_Sims.erase(arg(1));
        testsim_stop(sim);
    } else if (command == "frame_fields" && nrhs == 3) {
        testsim* sim = SimOf(prhs[1]);
        const auto frame = static_cast<int32_t>(mxGetScalar(prhs[2]));
        plhs[0] = Fields([&](testsim_field* out, int capacity) { return testsim_frame_fields(sim, frame, out, capacity); });
    } else if (command == "model_fields" && nrhs == 2) {
        testsim* sim = SimOf(prhs[1]);
        plhs[0] = Fields([&](testsim_field* out, int capacity) { return testsim_model_fields(sim, out, capacity); });
    } else if (command == "answer" && nrhs == 3) {
        char reply[1024] = "";
        const int known = testsim_answer_text(SimOf(prhs[1]), Text(prhs[2]).c_str(), reply, sizeof reply);
        plhs[0] = mxCreateString(reply);
        plhs[1] = mxCreateLogicalScalar(known != 0);
    } else if (command == "euler" && nrhs == 3 && mxIsDouble(prhs[1]) && mxGetNumberOfElements(prhs[1]) == 4) {
        const double* q = static_cast<const double*>(mxGetData(prhs[1]));
        const float input[4] = {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
        float a[3];
        if (kinlume_quat_to_euler(input, arg(2), &a[0], &a[1], &a[2]) != KINLUME_OK)
            mexErrMsgIdAndTxt("testsim:euler", "the helper refused the order");
        plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
        for (int i = 0; i < 3; ++i) static_cast<double*>(mxGetData(plhs[0]))[i] = a[i];
    } else if (command == "result_text" && nrhs == 2) {
        plhs[0] = mxCreateString(kinlume_result_text(arg(1)));
    } else if (command == "silent_open" && nrhs == 1) {
        if (g_Silent < 0) {
            g_Silent = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (g_Silent < 0 || bind(g_Silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                mexErrMsgIdAndTxt("testsim:silent", "cannot bind a UDP port");
        }
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(g_Silent, reinterpret_cast<sockaddr*>(&bound), &length);
        plhs[0] = mxCreateDoubleScalar(ntohs(bound.sin_port));
    } else if (command == "silent_close" && nrhs == 1) {
        if (g_Silent >= 0) close(g_Silent);
        g_Silent = -1;
    } else if (command == "threads" && nrhs == 1) {
        plhs[0] = mxCreateDoubleScalar(testsim_threads());
    } else if (command == "descriptors" && nrhs == 1) {
        plhs[0] = mxCreateDoubleScalar(testsim_open_descriptors());
    } else {
        mexErrMsgIdAndTxt("testsim:usage", "unknown command or arguments: %s", command.c_str());
    }
}
