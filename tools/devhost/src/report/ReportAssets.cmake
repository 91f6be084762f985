# The report page's scripts and style, read at configure time into a generated header: Chart.js from
# Debian's libjs-chart.js (scripts/setup.sh installs it), our own report.js and report.css. The build
# never fetches anything.
# The file is build-host data, not a target library: never looked for in a cross sysroot.
find_file(DEVHOST_CHARTJS_FILE chart.min.js PATHS /usr/share/javascript/chart.js NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          DOC "Chart.js, minified (Debian package libjs-chart.js)")
if(NOT DEVHOST_CHARTJS_FILE)
  message(FATAL_ERROR "chart.min.js not found in /usr/share/javascript/chart.js: install libjs-chart.js "
                      "(scripts/setup.sh) or set DEVHOST_CHARTJS_FILE")
endif()

set(report_dir ${CMAKE_CURRENT_LIST_DIR})
foreach(asset CHARTJS:${DEVHOST_CHARTJS_FILE} REPORT_JS:${report_dir}/report.js REPORT_CSS:${report_dir}/report.css)
  string(REPLACE ":" ";" pair "${asset}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ ${file} content)
  # Inside <script>/<style> and a raw string, these would end the element or the literal early.
  foreach(forbidden "</script" "</style" ")devhost_asset\"")
    string(FIND "${content}" "${forbidden}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} contains ${forbidden}, which cannot be inlined")
    endif()
  endforeach()
  set(DEVHOST_${name} "${content}")
  string(SHA256 DEVHOST_${name}_SHA256 "${content}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endforeach()
configure_file(${report_dir}/ReportAssets.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/ReportAssets.h @ONLY)

target_sources(devhost PRIVATE
    ${report_dir}/HtmlReport.cpp
    ${report_dir}/HtmlText.cpp
    ${report_dir}/ReportCommand.cpp
    ${report_dir}/ReportSummary.cpp
    ${report_dir}/RunJournal.cpp)
