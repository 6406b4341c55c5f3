// ov.getStorage() set and get of 1 KiB values from a logic context (argument
// conversion, a task on the worker's loop, the JSON encoding, the size walk
// and the transaction), beside the anchor: bare LMDB put (with commit) and get
// of the same 1 KiB under the same keys; and the gets awaited in a loop of one
// script, without the evaluation of a script for each. Two baselines run the
// same scripts with a promise resolved in script for each get: the share of
// the script engine's own evaluation. The size walk of `set` grows with the
// number of entries, so both run over a fixed set of 64 keys.
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "installed_app.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "vesk/vesk.h"

namespace {

namespace fs = std::filesystem;
namespace ovapp = orvane::ovapp;

constexpr int kKeys = 64;

struct StorageApp {
    fs::path root;
    std::shared_ptr<ovapp::OvApp> app;

    StorageApp() {
        root = fs::temp_directory_path() / fmt::format("app-storage-bench-{}", ::getpid());
        app = ostrel_bench::installed_app(root, "bench.storage", "Storage");
    }
    ~StorageApp() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

StorageApp& storage_app() {
    static StorageApp app;
    return app;
}

// Runs `script` (which sets globalThis.done when its promise settles) once per iteration.
void run_script(benchmark::State& state, const char* script) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) return state.SkipWithError("no runtime");
    auto context = (*runtime)->new_context();
    if (!context) return state.SkipWithError("no context");
    ovapp::appservice::install_runtime_context(*context, storage_app().app);
    if (!context->set_global("ov", context->new_object()) || !orvane::logic::install_ov_api(*context))
        return state.SkipWithError("ov not installed");
    if (!context->eval("globalThis.s = ov.getStorage(); globalThis.value = 'v'.repeat(1022); globalThis.i = 0;"))
        return state.SkipWithError("getStorage failed");
    const auto settle = [&](const char* source) {
        if (!context->eval(std::string("globalThis.done = undefined; ") + source)) return false;
        return (*runtime)->run_until(
                   [&] {
                       auto done = context->global().get("done");
                       return done && !done->is_undefined();
                   },
                   std::chrono::seconds(30)) &&
               context->global().get("done")->as_bool() == true;
    };
    // Every key holds a value before the measured calls.
    if (!settle("Promise.all(Array.from({length: 64}, (_, n) => s.set('key' + n, value)))"
                ".then(() => { done = true; }, () => { done = false; })"))
        return state.SkipWithError("fill failed");
    for (auto _ : state)
        if (!settle(script)) return state.SkipWithError("call failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1024));
}

void ov_storage_set(benchmark::State& state) {
    run_script(state, "s.set('key' + (i++ % 64), value).then(() => { done = true; }, () => { done = false; })");
}

void ov_storage_get(benchmark::State& state) {
    run_script(state, "s.get('key' + (i++ % 64)).then((v) => { done = v.length === 1022; }, () => { done = false; })");
}

// The benchmark's own share of ov_storage_get: the same per-iteration script
// with the value resolved in script instead of read from storage.
void script_resolved_baseline(benchmark::State& state) {
    run_script(state,
               "Promise.resolve(('key' + (i++ % 64), value)).then((v) => { done = v.length === 1022; }, () => { done = false; })");
}

// The same gets awaited one after another in a loop of the script, 64 to an
// iteration: the per-get figure (us_per_get) without the per-iteration
// evaluation of the benchmark's own script.
void ov_storage_get_awaited(benchmark::State& state) {
    run_script(state,
               "(async () => { for (let n = 0; n < 64; ++n) if ((await s.get('key' + n)).length !== 1022) return false;"
               " return true; })().then((ok) => { done = ok; }, () => { done = false; })");
    state.counters["us_per_get"] = benchmark::Counter(static_cast<double>(state.iterations() * 64) / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The script's own share of ov_storage_get_awaited: the same loop awaiting a
// promise resolved in script (us_per_await).
void script_awaited_baseline(benchmark::State& state) {
    run_script(state,
               "(async () => { for (let n = 0; n < 64; ++n)"
               " if ((await Promise.resolve(('key' + n, value))).length !== 1022) return false;"
               " return true; })().then((ok) => { done = ok; }, () => { done = false; })");
    state.counters["us_per_await"] = benchmark::Counter(static_cast<double>(state.iterations() * 64) / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same data through LMDB directly, in a database of its own.
struct BareLmdb {
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    fs::path dir;
    std::string value = '"' + std::string(1022, 'v') + '"';

    BareLmdb() {
        dir = storage_app().root / "bare";
        fs::create_directories(dir);
        mdb_env_create(&env);
        mdb_env_set_mapsize(env, std::size_t{1} << 30);
        mdb_env_set_maxdbs(env, 4);
        mdb_env_open(env, (dir / "bare.kvs").c_str(), MDB_NOSUBDIR, 0644);
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env, nullptr, 0, &txn);
        mdb_dbi_open(txn, "storage", MDB_CREATE, &dbi);
        mdb_txn_commit(txn);
        for (int n = 0; n < kKeys; ++n) put(n);
    }
    ~BareLmdb() { mdb_env_close(env); }

    bool put(int n) {
        const auto key = fmt::format("key{}", n);
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return false;
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{value.size(), value.data()};
        if (mdb_put(txn, dbi, &k, &v, 0) != 0) {
            mdb_txn_abort(txn);
            return false;
        }
        return mdb_txn_commit(txn) == 0;
    }
    bool get(int n) {
        const auto key = fmt::format("key{}", n);
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) return false;
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{};
        const bool found = mdb_get(txn, dbi, &k, &v) == 0 && v.mv_size == value.size();
        benchmark::DoNotOptimize(v.mv_data);
        mdb_txn_abort(txn);
        return found;
    }
};

BareLmdb& bare_lmdb() {
    static BareLmdb bare;
    return bare;
}

void bare_lmdb_put(benchmark::State& state) {
    int n = 0;
    for (auto _ : state)
        if (!bare_lmdb().put(n++ % kKeys)) return state.SkipWithError("put failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1024));
}

void bare_lmdb_get(benchmark::State& state) {
    int n = 0;
    for (auto _ : state)
        if (!bare_lmdb().get(n++ % kKeys)) return state.SkipWithError("get failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1024));
}

}  // namespace

BENCHMARK(bare_lmdb_put)->Unit(benchmark::kMicrosecond);
BENCHMARK(ov_storage_set)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_lmdb_get)->Unit(benchmark::kMicrosecond);
BENCHMARK(ov_storage_get)->Unit(benchmark::kMicrosecond);
BENCHMARK(script_resolved_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(ov_storage_get_awaited)->Unit(benchmark::kMicrosecond);
BENCHMARK(script_awaited_baseline)->Unit(benchmark::kMicrosecond);
