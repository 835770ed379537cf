// The host's settings record: validation and translation into PatchSettings.
#pragma once

#include "config/settings.h"
#include "quenvar/host_api.h"

// Accepts only (1, 80), (2, 112) and (3, 128); rejects null.
bool HostConfigValid(const HostConfig* record);

// Copies a validated record into `settings`. Start-only fields (log
// directory, log_to_file, the framework timings) are taken only `at_start`.
// Copying the log directory may throw std::bad_alloc; nothing is changed then.
void ApplyHostConfig(const HostConfig& record, bool at_start, PatchSettings& settings = g_settings);

// The "[INFO] Live runtime config updated from host: ..." line.
void LogRuntimeConfigUpdate(const PatchSettings& settings = g_settings);
