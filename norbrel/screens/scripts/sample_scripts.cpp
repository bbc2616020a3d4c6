/*
 * Builds the example entries of four script libraries in memory: shell, Python, JavaScript and
 * PowerShell. Each call makes a new vector from raw string literals and shares no state, so the
 * functions can run in any order and the caller may change what it gets. A Python entry joins its
 * own execute function to a common stdin loop, while the other kinds hold their whole text in one
 * literal. Python and JavaScript entries also carry a JSON schema of their arguments, which has to
 * agree with what the code reads.
 */
#include "norbrel/screens/scripts/sample_scripts.h"

#include <nlohmann/json.hpp>

namespace norbrel::samples {

namespace {

using mcp_core::Json;

// nlohmann reads a braced list of pairs that start with a string as an object, so this gives one
// schema entry with the keys type and description, not a nested array.
Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }
Json numberProperty(const char* description) { return Json{{"type", "number"}, {"description", description}}; }

// The line protocol every Python sample ends with.
const char* const kPyProtocol = R"PY(

def _main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
            result = execute(request.get("args") or {})
            print(json.dumps({"success": True, "result": result}), flush=True)
        except Exception as exc:
            print(json.dumps({"success": False, "error": str(exc)}), flush=True)


if __name__ == "__main__":
    _main()
)PY";

} // namespace

// These texts are returned untrimmed. That works because #!/bin/bash stands right after the
// opening of each literal; a line break before it would push the shebang off the first line, where
// the system looks for it.
std::vector<SampleScript> sshShellSamples() {
    // The file listing sorts raw byte counts and only then makes them readable, since texts such
    // as 900K and 2.0G do not sort by size. The limits are powers of 1024: 5242880 bytes prints as
    // 5.0M and 524288 as 512K. The process listing takes 11 lines because ps prints a header
    // first.
    return {
        {QStringLiteral("Disk Usage"),
         QStringLiteral("Shows disk usage for all mounted filesystems (df -h) sorted by use%."),
         QStringLiteral(R"SH(#!/bin/bash
# Shows disk usage for all mounted filesystems, fullest first.
df -h --output=source,size,used,avail,pcent,target 2>/dev/null | (read -r header; echo "$header"; sort -t ' ' -k5 -r) || df -h
)SH")},
        {QStringLiteral("Biggest Files in /usr/lib"),
         QStringLiteral("Lists the 20 largest files under /usr/lib, sorted by size descending."),
         QStringLiteral(R"SH(#!/bin/bash
# Lists the 20 largest files under /usr/lib, biggest first.
find /usr/lib -maxdepth 5 -type f -printf '%s\t%p\n' 2>/dev/null | sort -rn | head -20 | awk -F'\t' '{
  s = $1
  if (s > 1073741824) h = sprintf("%.1fG", s / 1073741824)
  else if (s > 1048576) h = sprintf("%.1fM", s / 1048576)
  else h = sprintf("%.0fK", s / 1024)
  split($2, p, " ")
  printf "%-10s %s\n", h, p[1]
}'
)SH")},
        {QStringLiteral("Top 10 Processes"),
         QStringLiteral("Shows the 10 processes consuming the most CPU, with user, PID, CPU%, MEM% and command."),
         QStringLiteral(R"SH(#!/bin/bash
# Shows the 10 processes using the most CPU.
ps aux --sort=-%cpu 2>/dev/null | head -11 || ps aux | head -11
)SH")},
    };
}

// The common loop reads one JSON request per line and prints one JSON reply per line. For {"args":
// {"path": "/tmp"}} it calls execute({"path": "/tmp"}). Missing or null args become an empty dict,
// and an exception becomes a reply with success false, after which the loop goes on. Without the
// flush, Python would hold replies back in its buffer when stdout is a pipe.
std::vector<SamplePyTool> pythonSamples() {
    // Each sample below must import sys and json and define execute(args) at module level, because
    // the appended loop uses all three names.
    const QString protocol = QString::fromUtf8(kPyProtocol);
    // The tool takes no arguments, which the schema states as an object with empty properties.
    // Memory comes in bytes and is divided by 1024 ** 3, so 17179869184 becomes 16.0.
    SamplePyTool systemInfo{QStringLiteral("System Info"),
                            QStringLiteral("Returns OS name, version, CPU count, total RAM and hostname."),
                            QStringLiteral("psutil"), QStringLiteral(R"PY(#!/usr/bin/env python3
"""Returns OS name, version, CPU count, total RAM and hostname."""
import sys
import json
import platform
import socket


def execute(args: dict) -> object:
    import psutil  # inside execute: a missing library gives an error reply
    memory = psutil.virtual_memory()
    return {
        "os": platform.system(),
        "os_version": platform.version(),
        "machine": platform.machine(),
        "hostname": socket.gethostname(),
        "cpu_count": psutil.cpu_count(),
        "ram_total_gb": round(memory.total / (1024 ** 3), 2),
        "ram_used_percent": memory.percent,
    }
)PY") + protocol,
                            Json{{"type", "object"}, {"properties", Json::object()}}};
    SamplePyTool fetch{QStringLiteral("Fetch Web Page"),
                       QStringLiteral("HTTP GET a URL and return status code, content-type, page title and byte size."),
                       QString(), QStringLiteral(R"PY(#!/usr/bin/env python3
"""HTTP GET a URL and return status code, content-type, page title and byte size."""
import sys
import json
import re
import urllib.request


def execute(args: dict) -> object:
    url = str(args.get("url") or "").strip()
    if not (url.startswith("http://") or url.startswith("https://")):
        return {"error": "url must start with http:// or https://"}
    request = urllib.request.Request(url, headers={"User-Agent": "Mozilla/5.0"})
    with urllib.request.urlopen(request, timeout=10) as response:
        body = response.read()
        match = re.search(rb"<title[^>]*>(.*?)</title>", body, re.IGNORECASE | re.DOTALL)
        title = match.group(1).decode("utf-8", errors="replace").strip() if match else ""
        return {
            "status": response.status,
            "content_type": response.headers.get("Content-Type", ""),
            "title": title,
            "size_bytes": len(body),
        }
)PY") + protocol,
                       Json{{"type", "object"},
                            {"properties", {{"url", stringProperty("URL to fetch (must start with http/https).")}}},
                            {"required", Json::array({"url"})}}};
    // A missing, null or empty path means the home directory, which is why required is an empty
    // array. False sorts before True in the key, so directories come first and names compare in
    // lower case: b.txt, A.txt and a directory Zoo come out as Zoo, A.txt, b.txt.
    SamplePyTool listDir{
        QStringLiteral("List Directory"),
        QStringLiteral("Lists files and folders at a given local path with sizes and modification dates."), QString(),
        QStringLiteral(R"PY(#!/usr/bin/env python3
"""Lists files and folders at a given local path with sizes and modification dates."""
import sys
import json
import datetime
import pathlib


def execute(args: dict) -> object:
    path = pathlib.Path(args.get("path") or pathlib.Path.home())
    if not path.exists():
        return {"error": "Path does not exist: " + str(path)}
    entries = []
    for item in sorted(path.iterdir(), key=lambda p: (not p.is_dir(), p.name.lower())):
        stat = item.stat()
        entries.append({
            "name": item.name,
            "type": "dir" if item.is_dir() else "file",
            "size": None if item.is_dir() else stat.st_size,
            "modified": datetime.datetime.fromtimestamp(stat.st_mtime).isoformat(timespec="seconds"),
        })
    return {"path": str(path), "count": len(entries), "entries": entries}
)PY") + protocol,
        Json{{"type", "object"},
             {"properties", {{"path", stringProperty("Absolute path to list (defaults to user home).")}}},
             {"required", Json::array()}}};
    std::vector<SamplePyTool> out{systemInfo, fetch, listDir};
    // Loops by reference, as a copy would leave the stored text unchanged. These texts open with
    // the shebang, so only the final line break goes.
    for (auto& tool : out) tool.code = tool.code.trimmed();
    return out;
}

// The code of each tool defines generatedTool, whose async execute answers with a JSON string, on
// failure too, because its body sits in a try block. The input schema stands twice, in the code
// and in the record; a renamed or added argument has to change in both and in execute.
std::vector<SampleJsTool> javascriptSamples() {
    // dateString wins when both arguments come; with neither a date nor a number the current time
    // is used. The typeof test lets timestamp 0 through as 1970-01-01T00:00:00.000Z. Currency
    // results are rounded to six decimals: 3 at a rate of 0.3333333 is 0.9999999 and comes out as
    // 1. A city without a population gets null, since JSON.stringify would drop an undefined key.
    std::vector<SampleJsTool> out{
        {QStringLiteral("Timestamp Converter"),
         QStringLiteral("Converts a Unix timestamp (seconds) to a human-readable UTC date/time string and vice-versa."),
         QStringLiteral(R"JS(
const generatedTool = {
  name: "timestamp_converter",
  description: "Converts Unix timestamps to readable dates and vice-versa.",
  inputSchema: {
    type: "object",
    properties: {
      timestamp: { type: "number", description: "Unix timestamp in seconds." },
      dateString: { type: "string", description: "ISO 8601 date string." }
    }
  },
  execute: async (args) => {
    try {
      if (args.dateString) {
        const date = new Date(args.dateString);
        if (isNaN(date.getTime())) return JSON.stringify({ ok: false, error: "Invalid date string" });
        return JSON.stringify({ ok: true, unix: Math.floor(date.getTime() / 1000), iso: date.toISOString() });
      }
      const seconds = typeof args.timestamp === "number" ? args.timestamp : Math.floor(Date.now() / 1000);
      const date = new Date(seconds * 1000);
      return JSON.stringify({ ok: true, unix: seconds, iso: date.toISOString(), utc: date.toUTCString() });
    } catch (e) {
      return JSON.stringify({ ok: false, error: String(e) });
    }
  }
};
)JS"),
         Json{{"type", "object"},
              {"properties",
               {{"timestamp", numberProperty("Unix timestamp in seconds (omit to use current time).")},
                {"dateString", stringProperty("ISO 8601 date string to convert to Unix timestamp (optional).")}}},
              {"required", Json::array()}}},
        {QStringLiteral("Currency Converter"),
         QStringLiteral("Converts an amount between two currencies using the free exchange rates of open.er-api.com "
                        "(ExchangeRate-API), no API key needed."),
         QStringLiteral(R"JS(
const generatedTool = {
  name: "currency_converter",
  description: "Convert an amount between two currencies using free exchange rates (no API key).",
  inputSchema: {
    type: "object",
    properties: {
      amount: { type: "number", description: "Amount." },
      from: { type: "string", description: "Source currency." },
      to: { type: "string", description: "Target currency." }
    },
    required: ["amount", "from", "to"]
  },
  execute: async (args) => {
    try {
      const from = String(args.from || "").toUpperCase();
      const to = String(args.to || "").toUpperCase();
      const amount = Number(args.amount);
      const response = await fetch("https://open.er-api.com/v6/latest/" + encodeURIComponent(from));
      const data = await response.json();
      if (data.result !== "success") return JSON.stringify({ ok: false, error: data["error-type"] || "API error" });
      const rate = data.rates ? data.rates[to] : undefined;
      if (rate === undefined) return JSON.stringify({ ok: false, error: "Unknown currency: " + to });
      const converted = Math.round(amount * rate * 1e6) / 1e6;
      return JSON.stringify({ ok: true, from, to, amount, rate, converted });
    } catch (e) {
      return JSON.stringify({ ok: false, error: String(e) });
    }
  }
};
)JS"),
         Json{{"type", "object"},
              {"properties",
               {{"amount", numberProperty("Amount to convert.")},
                {"from", stringProperty("Source currency code, e.g. USD.")},
                {"to", stringProperty("Target currency code, e.g. EUR.")}}},
              {"required", Json::array({"amount", "from", "to"})}}},
        {QStringLiteral("City Geolocation"),
         QStringLiteral("Returns latitude, longitude, country and timezone for a city name using the free Open-Meteo "
                        "geocoding API (no key needed)."),
         QStringLiteral(R"JS(
const generatedTool = {
  name: "city_geolocation",
  description: "Get latitude, longitude, country and timezone for a city (free, no API key).",
  inputSchema: {
    type: "object",
    properties: {
      city: { type: "string", description: "City name." }
    },
    required: ["city"]
  },
  execute: async (args) => {
    try {
      const city = String(args.city === undefined || args.city === null ? "" : args.city).trim();
      if (!city) return JSON.stringify({ ok: false, error: "city is required" });
      const url = "https://geocoding-api.open-meteo.com/v1/search?name=" + encodeURIComponent(city) +
        "&count=1&language=en&format=json";
      const response = await fetch(url);
      const data = await response.json();
      if (!data.results || data.results.length === 0) return JSON.stringify({ ok: false, error: "City not found: " + city });
      const r = data.results[0];
      return JSON.stringify({
        ok: true, name: r.name, country: r.country, countryCode: r.country_code, latitude: r.latitude,
        longitude: r.longitude, timezone: r.timezone, population: r.population === undefined ? null : r.population
      });
    } catch (e) {
      return JSON.stringify({ ok: false, error: String(e) });
    }
  }
};
)JS"),
         Json{{"type", "object"},
              {"properties", {{"city", stringProperty("City name to look up, e.g. \"Berlin\".")}}},
              {"required", Json::array({"city"})}}},
    };
    // The JavaScript literals open with a line break; after the trim the text starts at const
    // generatedTool.
    for (auto& tool : out) tool.code = tool.code.trimmed();
    return out;
}

// One entry opens with a param block, which has to come before the script's ordinary statements,
// so a command added above it would break the script.
std::vector<SampleScript> powershellSamples() {
    std::vector<SampleScript> out{
        {QStringLiteral("Windows System Info"),
         QStringLiteral("Displays OS version, build, CPU, RAM, hostname and username."), QStringLiteral(R"PS(
$os = Get-WmiObject -Class Win32_OperatingSystem
$cpu = Get-WmiObject -Class Win32_Processor | Select-Object -First 1
$ramGb = [math]::Round($os.TotalVisibleMemorySize / 1MB, 2)
Write-Host "=== Windows System Information ===" -ForegroundColor Cyan
Write-Host ("{0,-10} {1}" -f "OS:", "$($os.Caption) (Build $($os.BuildNumber))")
Write-Host ("{0,-10} {1}" -f "Version:", $os.Version)
Write-Host ("{0,-10} {1}" -f "CPU:", $cpu.Name)
Write-Host ("{0,-10} {1}" -f "RAM:", "$ramGb GB")
Write-Host ("{0,-10} {1}" -f "Hostname:", $env:COMPUTERNAME)
Write-Host ("{0,-10} {1}" -f "User:", $env:USERNAME)
)PS")},
        {QStringLiteral("Last Windows Updates"), QStringLiteral("Shows the 5 most recently installed Windows updates."),
         QStringLiteral(R"PS(
$session = New-Object -ComObject Microsoft.Update.Session
$searcher = $session.CreateUpdateSearcher()
$history = $searcher.QueryHistory(0, 20)
Write-Host "=== Last Windows Updates ===" -ForegroundColor Cyan
$history | Where-Object { $_.ResultCode -eq 2 } | Select-Object -First 5 | ForEach-Object {
    Write-Host ("{0}  {1}" -f $_.Date.ToString("yyyy-MM-dd HH:mm"), $_.Title)
}
)PS")},
        {QStringLiteral("Fetch Website Status"),
         QStringLiteral("HTTP GET a URL and print status code, content-type, page title and size."),
         QStringLiteral(R"PS(
param([string]$Url = "https://example.com")
if ($Url -notmatch '^(?i)https?://') { $Url = "https://" + $Url }
try {
    $response = Invoke-WebRequest -Uri $Url -UseBasicParsing -TimeoutSec 10
    Write-Host ("{0,-14} {1}" -f "URL:", $Url)
    Write-Host ("{0,-14} {1} {2}" -f "Status:", $response.StatusCode, $response.StatusDescription)
    Write-Host ("{0,-14} {1}" -f "Content-Type:", $response.Headers["Content-Type"])
    if ($response.Content -match '<title[^>]*>(.*?)</title>') {
        Write-Host ("{0,-14} {1}" -f "Title:", $Matches[1].Trim())
    }
    Write-Host ("{0,-14} {1:N1} KB" -f "Size:", ($response.RawContentLength / 1KB))
} catch {
    Write-Host "Error: $_" -ForegroundColor Red
}
)PS")},
    };
    for (auto& script : out) script.content = script.content.trimmed();
    return out;
}

} // namespace norbrel::samples
