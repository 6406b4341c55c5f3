# The owner object of each library that has state for the process, in the
# order ostrel::Host builds them (app/host.h):
# "<library>|<owner>|<header>|<libraries whose state it owns,...>[|<binaries that build their own,...>]".
# Every test binary and benchmark runs on the owners of the libraries it links,
# built in this order: a library's free functions reach their state only
# through its owner.
set(_ostrel_state_libraries "orvane-app-context,orvane-windows-contract,orvane-platform,orvane-settings,orvane-transfer,vesk-js,orvane-webview,orvane-ovapp,orvane-ovapp-common,orvane-ovapp-appservice,orvane-service,orvane-browser,orvane-browser-shell,orvane-shell-runtime,orvane-logic,orvane")
set(OSTREL_OWNERS
  "orvane-app-context|orvane::app_context::AppContext|orvane/app_context/context_owner.h|orvane-app-context"
  "orvane-windows-contract|orvane::windows::WindowsContract|orvane/windows/windows_contract.h|orvane-windows-contract"
  "orvane-platform|orvane::platform::PlatformServices|orvane/platform/platform_services.h|orvane-platform"
  "orvane-settings|orvane::settings::SettingsStore|orvane/settings/settings_store.h|orvane-settings"
  "orvane-transfer|orvane::transfer::Transfers|orvane/transfer/transfers.h|orvane-transfer"
  "vesk-js|vesk::Engine|vesk/engine.h|vesk-js"
  "orvane-webview|orvane::webview::WebViewHost|orvane/webview/webview_host.h|orvane-webview"
  "orvane-ovapp|orvane::ovapp::MiniApps|orvane/ovapp/mini_apps.h|orvane-ovapp,orvane-ovapp-common,orvane-ovapp-appservice"
  "orvane-service|orvane::service::HostServices|orvane/service/host_services.h|orvane-service"
  "orvane-browser|orvane::browser::Browser|orvane/browser/browser.h|orvane-browser"
  "orvane-browser-shell|orvane::browser_shell::BrowserShellState|orvane/browser_shell/browser_shell_state.h|orvane-browser-shell"
  "orvane-shell-runtime|orvane::shell::runtime::ShellRuntimeState|orvane/shell/runtime/shell_runtime_state.h|orvane-shell-runtime"
  "orvane-logic|orvane::logic::ScriptApi|orvane/logic/script_api.h|orvane-logic"
  "orvane|orvane::host::Framework|orvane/host/framework.h|orvane"
  # The window host's WindowsApp installs its own above it.
  "orvane-windows-sdk-chrome|orvane::windows::InstalledWindowHost|orvane/windows/chrome/window_host.h|orvane-windows-sdk-chrome"
  # Built last, so gone first: its jobs end before the states they read.
  "orvane-messaging|orvane::messaging::BlockingPool|orvane/messaging/blocking_pool.h|orvane-messaging|orvane-messaging-tests"
  # Gone before the pool, as in the host: its threads (a banner, a download)
  # end before the states they read. Only beside the owners above.
  "orvane-base|orvane::base::BackgroundThreads|orvane/base/thread_set.h|${_ostrel_state_libraries}|orvane-base-tests")

set_property(GLOBAL PROPERTY OSTREL_OWNER_BINARIES "")
# ostrel_runs_on_owners(<target> TEST|PROGRAM): a test binary gets them in a
# test environment, a program (a benchmark) for the whole process.
function(ostrel_runs_on_owners target kind)
  set_property(GLOBAL APPEND PROPERTY OSTREL_OWNER_BINARIES "${target}|${kind}")
endfunction()

# Every target that `target` links, directly or not.
function(_ostrel_link_closure target out)
  set(_seen "")
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _t)
    get_target_property(_imported ${_t} IMPORTED)
    if(_imported)
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    set(_libs "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_direct ${_t} LINK_LIBRARIES)
      if(_direct)
        list(APPEND _libs ${_direct})
      endif()
    endif()
    get_target_property(_interface ${_t} INTERFACE_LINK_LIBRARIES)
    if(_interface)
      list(APPEND _libs ${_interface})
    endif()
    foreach(_l IN LISTS _libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _l "${_l}")
      if(TARGET ${_l} AND NOT _l IN_LIST _seen)
        list(APPEND _seen ${_l})
        list(APPEND _todo ${_l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

function(ostrel_generate_owners)
  get_property(_binaries GLOBAL PROPERTY OSTREL_OWNER_BINARIES)
  foreach(_entry IN LISTS _binaries)
    string(REPLACE "|" ";" _entry "${_entry}")
    list(GET _entry 0 _target)
    list(GET _entry 1 _kind)
    # An owner links the libraries below it, which may have owners too: twice
    # is enough for the layers here.
    foreach(_round RANGE 1)
      _ostrel_link_closure(${_target} _closure)
      set(_owners "")
      set(_headers "")
      foreach(_owner IN LISTS OSTREL_OWNERS)
        string(REPLACE "|" ";" _fields "${_owner}")
        list(GET _fields 0 _library)
        list(GET _fields 1 _type)
        list(GET _fields 2 _header)
        list(GET _fields 3 _owned)
        string(REPLACE "," ";" _owned "${_owned}")
        list(LENGTH _fields _count)
        if(_count GREATER 4)
          list(GET _fields 4 _own_builders)
          string(REPLACE "," ";" _own_builders "${_own_builders}")
          if(_target IN_LIST _own_builders)
            continue()
          endif()
        endif()
        foreach(_o IN LISTS _owned)
          if(_o IN_LIST _closure)
            # Also for one linked privately below: the binary includes its header.
            target_link_libraries(${_target} PRIVATE ${_library})
            list(APPEND _owners ${_type})
            string(APPEND _headers "#include \"${_header}\"\n")
            break()
          endif()
        endforeach()
      endforeach()
    endforeach()
    if(NOT _owners)
      continue()
    endif()
    if(_kind STREQUAL "TEST")
      list(JOIN _owners ",\n            " _list)
      string(CONFIGURE "// Generated by cmake/OstrelOwners.cmake: the owners this binary's tests run on.
#include \"ostrel/testing/owners_environment.h\"
${_headers}
namespace {
// Registered before the binary's other environments, so torn down after them:
// their stops (a UI thread, named threads) end what still reads the owners.
struct AddOwners {
    AddOwners() {
        ostrel::testing::add_owners_environment<
            ${_list}>();
    }
};
__attribute__((init_priority(200))) const AddOwners add_owners;
}  // namespace
" _content)
    else()
      set(_members "")
      set(_i 0)
      foreach(_type IN LISTS _owners)
        string(APPEND _members "    ${_type} owner_${_i};\n")
        math(EXPR _i "${_i} + 1")
      endforeach()
      string(CONFIGURE "// Generated by cmake/OstrelOwners.cmake: the owners this program runs on,
// built in order before main. Kept to the end of the process: a benchmark
// leaves its engine threads running when it returns.
${_headers}
namespace {
struct Owners {
${_members}};
struct KeepOwners {
    KeepOwners() { (void)new Owners; }
};
__attribute__((init_priority(200))) const KeepOwners keep_owners;
}  // namespace
" _content)
    endif()
    # Most binaries run on one of a few sets of owners (every benchmark on the
    # same one): each set compiles once, into an object that all its binaries
    # link, instead of once per binary (about 2 CPU-s each: the test build had
    # 113 of them in 23 sets).
    string(MD5 _hash "${_kind}${_content}")
    string(SUBSTRING ${_hash} 0 12 _hash)
    set(_objects ostrel-owners-${_hash})
    if(NOT TARGET ${_objects})
      set(_file ${CMAKE_BINARY_DIR}/owners/${_hash}.cpp)
      file(CONFIGURE OUTPUT ${_file} CONTENT "${_content}" @ONLY)
      add_library(${_objects} OBJECT ${_file})
      # The owners' headers come with their libraries.
      set(_owner_libraries "")
      foreach(_owner IN LISTS OSTREL_OWNERS)
        string(REPLACE "|" ";" _fields "${_owner}")
        list(GET _fields 1 _type)
        if(_type IN_LIST _owners)
          list(GET _fields 0 _library)
          list(APPEND _owner_libraries ${_library})
        endif()
      endforeach()
      target_link_libraries(${_objects} PRIVATE ${_owner_libraries})
      if(_kind STREQUAL "TEST")
        target_link_libraries(${_objects} PRIVATE ostrel-testing)
        target_compile_options(${_objects} PRIVATE ${OSTREL_TEST_OPTIMIZATION})
        ostrel_precompiled(${_objects} TEST)
      else()
        ostrel_precompiled(${_objects} LIBRARY)
      endif()
    endif()
    target_sources(${_target} PRIVATE $<TARGET_OBJECTS:${_objects}>)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ostrel_generate_owners)
