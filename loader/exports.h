/* Every export of the system's version.dll and winmm.dll (the two DLLs a
 * Unity player imports that the loader can stand in for), in one list for
 * the assembly stubs (export_stubs.S) and the resolver (forward.cpp). One
 * binary carries both lists, whatever name it was copied under: each export
 * is resolved in the system DLL it belongs to (its owner), so a winmm
 * function called through a binary named version.dll still reaches the
 * system's winmm.dll.
 *
 * The names are the union of Windows' lists (MinGW-w64's import libraries)
 * and Wine's. A call of a name the system's DLL lacks (or of any export when
 * that DLL cannot be loaded) gets its failure value, and quenvar_loader.log
 * gets a line saying so:
 *   ZERO       0: FALSE, a null handle or pointer, no devices
 *   MMERROR    MMSYSERR_NOTSUPPORTED: functions returning MMRESULT or
 *              MCIERROR, where 0 would mean success
 *   MINUS_ONE  -1: mmioRead/Write/Seek, mciLoadCommandResource
 *
 * PROXY_EXPORTS(X): X(index, name, owner, failure)
 * PROXY_ORDINAL_EXPORTS(X): X(index, symbol, owner, failure, ordinal), exports
 * without a name (winmm's ordinal 2, an unnamed PlaySoundA). */
#ifndef QUENVAR_LOADER_EXPORTS_H
#define QUENVAR_LOADER_EXPORTS_H

#define PROXY_OWNER_VERSION 0
#define PROXY_OWNER_WINMM 1

#define PROXY_FAIL_ZERO 0
#define PROXY_FAIL_MMERROR 1
#define PROXY_FAIL_MINUS_ONE 2

#define PROXY_EXPORTS(X) \
    X(0, GetFileVersionInfoA, VERSION, ZERO)          \
    X(1, GetFileVersionInfoByHandle, VERSION, ZERO)   \
    X(2, GetFileVersionInfoExA, VERSION, ZERO)        \
    X(3, GetFileVersionInfoExW, VERSION, ZERO)        \
    X(4, GetFileVersionInfoSizeA, VERSION, ZERO)      \
    X(5, GetFileVersionInfoSizeExA, VERSION, ZERO)    \
    X(6, GetFileVersionInfoSizeExW, VERSION, ZERO)    \
    X(7, GetFileVersionInfoSizeW, VERSION, ZERO)      \
    X(8, GetFileVersionInfoW, VERSION, ZERO)          \
    X(9, VerFindFileA, VERSION, ZERO)                 \
    X(10, VerFindFileW, VERSION, ZERO)                \
    X(11, VerInstallFileA, VERSION, ZERO)             \
    X(12, VerInstallFileW, VERSION, ZERO)             \
    X(13, VerLanguageNameA, VERSION, ZERO)            \
    X(14, VerLanguageNameW, VERSION, ZERO)            \
    X(15, VerQueryValueA, VERSION, ZERO)              \
    X(16, VerQueryValueW, VERSION, ZERO)              \
    X(17, CloseDriver, WINMM, ZERO)                   \
    X(18, DefDriverProc, WINMM, ZERO)                 \
    X(19, DriverCallback, WINMM, ZERO)                \
    X(20, DrvClose, WINMM, ZERO)                      \
    X(21, DrvDefDriverProc, WINMM, ZERO)              \
    X(22, DrvGetModuleHandle, WINMM, ZERO)            \
    X(23, DrvOpen, WINMM, ZERO)                       \
    X(24, DrvOpenA, WINMM, ZERO)                      \
    X(25, DrvSendMessage, WINMM, ZERO)                \
    X(26, GetDriverFlags, WINMM, ZERO)                \
    X(27, GetDriverModuleHandle, WINMM, ZERO)         \
    X(28, MigrateAllDrivers, WINMM, ZERO)             \
    X(29, MigrateSoundEvents, WINMM, ZERO)            \
    X(30, NotifyCallbackData, WINMM, ZERO)            \
    X(31, OpenDriver, WINMM, ZERO)                    \
    X(32, OpenDriverA, WINMM, ZERO)                   \
    X(33, PlaySound, WINMM, ZERO)                     \
    X(34, PlaySoundA, WINMM, ZERO)                    \
    X(35, PlaySoundW, WINMM, ZERO)                    \
    X(36, SendDriverMessage, WINMM, ZERO)             \
    X(37, WOW32DriverCallback, WINMM, ZERO)           \
    X(38, WOW32ResolveMultiMediaHandle, WINMM, ZERO)  \
    X(39, WOWAppExit, WINMM, ZERO)                    \
    X(40, WinmmLogoff, WINMM, ZERO)                   \
    X(41, WinmmLogon, WINMM, ZERO)                    \
    X(42, aux32Message, WINMM, MMERROR)               \
    X(43, auxGetDevCapsA, WINMM, MMERROR)             \
    X(44, auxGetDevCapsW, WINMM, MMERROR)             \
    X(45, auxGetNumDevs, WINMM, ZERO)                 \
    X(46, auxGetVolume, WINMM, MMERROR)               \
    X(47, auxOutMessage, WINMM, MMERROR)              \
    X(48, auxSetVolume, WINMM, MMERROR)               \
    X(49, gfxAddGfx, WINMM, ZERO)                     \
    X(50, gfxBatchChange, WINMM, ZERO)                \
    X(51, gfxCreateGfxFactoriesList, WINMM, ZERO)     \
    X(52, gfxCreateZoneFactoriesList, WINMM, ZERO)    \
    X(53, gfxDestroyDeviceInterfaceList, WINMM, ZERO) \
    X(54, gfxEnumerateGfxs, WINMM, ZERO)              \
    X(55, gfxLogoff, WINMM, ZERO)                     \
    X(56, gfxLogon, WINMM, ZERO)                      \
    X(57, gfxModifyGfx, WINMM, ZERO)                  \
    X(58, gfxOpenGfx, WINMM, ZERO)                    \
    X(59, gfxRemoveGfx, WINMM, ZERO)                  \
    X(60, joy32Message, WINMM, MMERROR)               \
    X(61, joyConfigChanged, WINMM, MMERROR)           \
    X(62, joyGetDevCapsA, WINMM, MMERROR)             \
    X(63, joyGetDevCapsW, WINMM, MMERROR)             \
    X(64, joyGetNumDevs, WINMM, ZERO)                 \
    X(65, joyGetPos, WINMM, MMERROR)                  \
    X(66, joyGetPosEx, WINMM, MMERROR)                \
    X(67, joyGetThreshold, WINMM, MMERROR)            \
    X(68, joyReleaseCapture, WINMM, MMERROR)          \
    X(69, joySetCapture, WINMM, MMERROR)              \
    X(70, joySetThreshold, WINMM, MMERROR)            \
    X(71, mci32Message, WINMM, MMERROR)               \
    X(72, mciDriverNotify, WINMM, ZERO)               \
    X(73, mciDriverYield, WINMM, ZERO)                \
    X(74, mciExecute, WINMM, ZERO)                    \
    X(75, mciFreeCommandResource, WINMM, ZERO)        \
    X(76, mciGetCreatorTask, WINMM, ZERO)             \
    X(77, mciGetDeviceIDA, WINMM, ZERO)               \
    X(78, mciGetDeviceIDFromElementIDA, WINMM, ZERO)  \
    X(79, mciGetDeviceIDFromElementIDW, WINMM, ZERO)  \
    X(80, mciGetDeviceIDW, WINMM, ZERO)               \
    X(81, mciGetDriverData, WINMM, ZERO)              \
    X(82, mciGetErrorStringA, WINMM, ZERO)            \
    X(83, mciGetErrorStringW, WINMM, ZERO)            \
    X(84, mciGetYieldProc, WINMM, ZERO)               \
    X(85, mciLoadCommandResource, WINMM, MINUS_ONE)   \
    X(86, mciSendCommandA, WINMM, MMERROR)            \
    X(87, mciSendCommandW, WINMM, MMERROR)            \
    X(88, mciSendStringA, WINMM, MMERROR)             \
    X(89, mciSendStringW, WINMM, MMERROR)             \
    X(90, mciSetDriverData, WINMM, ZERO)              \
    X(91, mciSetYieldProc, WINMM, ZERO)               \
    X(92, mid32Message, WINMM, MMERROR)               \
    X(93, midiConnect, WINMM, MMERROR)                \
    X(94, midiDisconnect, WINMM, MMERROR)             \
    X(95, midiInAddBuffer, WINMM, MMERROR)            \
    X(96, midiInClose, WINMM, MMERROR)                \
    X(97, midiInGetDevCapsA, WINMM, MMERROR)          \
    X(98, midiInGetDevCapsW, WINMM, MMERROR)          \
    X(99, midiInGetErrorTextA, WINMM, MMERROR)        \
    X(100, midiInGetErrorTextW, WINMM, MMERROR)       \
    X(101, midiInGetID, WINMM, MMERROR)               \
    X(102, midiInGetNumDevs, WINMM, ZERO)             \
    X(103, midiInMessage, WINMM, MMERROR)             \
    X(104, midiInOpen, WINMM, MMERROR)                \
    X(105, midiInPrepareHeader, WINMM, MMERROR)       \
    X(106, midiInReset, WINMM, MMERROR)               \
    X(107, midiInStart, WINMM, MMERROR)               \
    X(108, midiInStop, WINMM, MMERROR)                \
    X(109, midiInUnprepareHeader, WINMM, MMERROR)     \
    X(110, midiOutCacheDrumPatches, WINMM, MMERROR)   \
    X(111, midiOutCachePatches, WINMM, MMERROR)       \
    X(112, midiOutClose, WINMM, MMERROR)              \
    X(113, midiOutGetDevCapsA, WINMM, MMERROR)        \
    X(114, midiOutGetDevCapsW, WINMM, MMERROR)        \
    X(115, midiOutGetErrorTextA, WINMM, MMERROR)      \
    X(116, midiOutGetErrorTextW, WINMM, MMERROR)      \
    X(117, midiOutGetID, WINMM, MMERROR)              \
    X(118, midiOutGetNumDevs, WINMM, ZERO)            \
    X(119, midiOutGetVolume, WINMM, MMERROR)          \
    X(120, midiOutLongMsg, WINMM, MMERROR)            \
    X(121, midiOutMessage, WINMM, MMERROR)            \
    X(122, midiOutOpen, WINMM, MMERROR)               \
    X(123, midiOutPrepareHeader, WINMM, MMERROR)      \
    X(124, midiOutReset, WINMM, MMERROR)              \
    X(125, midiOutSetVolume, WINMM, MMERROR)          \
    X(126, midiOutShortMsg, WINMM, MMERROR)           \
    X(127, midiOutUnprepareHeader, WINMM, MMERROR)    \
    X(128, midiStreamClose, WINMM, MMERROR)           \
    X(129, midiStreamOpen, WINMM, MMERROR)            \
    X(130, midiStreamOut, WINMM, MMERROR)             \
    X(131, midiStreamPause, WINMM, MMERROR)           \
    X(132, midiStreamPosition, WINMM, MMERROR)        \
    X(133, midiStreamProperty, WINMM, MMERROR)        \
    X(134, midiStreamRestart, WINMM, MMERROR)         \
    X(135, midiStreamStop, WINMM, MMERROR)            \
    X(136, mixerClose, WINMM, MMERROR)                \
    X(137, mixerGetControlDetailsA, WINMM, MMERROR)   \
    X(138, mixerGetControlDetailsW, WINMM, MMERROR)   \
    X(139, mixerGetDevCapsA, WINMM, MMERROR)          \
    X(140, mixerGetDevCapsW, WINMM, MMERROR)          \
    X(141, mixerGetID, WINMM, MMERROR)                \
    X(142, mixerGetLineControlsA, WINMM, MMERROR)     \
    X(143, mixerGetLineControlsW, WINMM, MMERROR)     \
    X(144, mixerGetLineInfoA, WINMM, MMERROR)         \
    X(145, mixerGetLineInfoW, WINMM, MMERROR)         \
    X(146, mixerGetNumDevs, WINMM, ZERO)              \
    X(147, mixerMessage, WINMM, MMERROR)              \
    X(148, mixerOpen, WINMM, MMERROR)                 \
    X(149, mixerSetControlDetails, WINMM, MMERROR)    \
    X(150, mmDrvInstall, WINMM, MMERROR)              \
    X(151, mmGetCurrentTask, WINMM, ZERO)             \
    X(152, mmTaskBlock, WINMM, ZERO)                  \
    X(153, mmTaskCreate, WINMM, MMERROR)              \
    X(154, mmTaskSignal, WINMM, ZERO)                 \
    X(155, mmTaskYield, WINMM, ZERO)                  \
    X(156, mmioAdvance, WINMM, MMERROR)               \
    X(157, mmioAscend, WINMM, MMERROR)                \
    X(158, mmioClose, WINMM, MMERROR)                 \
    X(159, mmioCreateChunk, WINMM, MMERROR)           \
    X(160, mmioDescend, WINMM, MMERROR)               \
    X(161, mmioFlush, WINMM, MMERROR)                 \
    X(162, mmioGetInfo, WINMM, MMERROR)               \
    X(163, mmioInstallIOProc16, WINMM, ZERO)          \
    X(164, mmioInstallIOProcA, WINMM, ZERO)           \
    X(165, mmioInstallIOProcW, WINMM, ZERO)           \
    X(166, mmioOpenA, WINMM, ZERO)                    \
    X(167, mmioOpenW, WINMM, ZERO)                    \
    X(168, mmioRead, WINMM, MINUS_ONE)                \
    X(169, mmioRenameA, WINMM, MMERROR)               \
    X(170, mmioRenameW, WINMM, MMERROR)               \
    X(171, mmioSeek, WINMM, MINUS_ONE)                \
    X(172, mmioSendMessage, WINMM, ZERO)              \
    X(173, mmioSetBuffer, WINMM, MMERROR)             \
    X(174, mmioSetInfo, WINMM, MMERROR)               \
    X(175, mmioStringToFOURCCA, WINMM, ZERO)          \
    X(176, mmioStringToFOURCCW, WINMM, ZERO)          \
    X(177, mmioWrite, WINMM, MINUS_ONE)               \
    X(178, mmsystemGetVersion, WINMM, ZERO)           \
    X(179, mod32Message, WINMM, MMERROR)              \
    X(180, mxd32Message, WINMM, MMERROR)              \
    X(181, sndPlaySoundA, WINMM, ZERO)                \
    X(182, sndPlaySoundW, WINMM, ZERO)                \
    X(183, tid32Message, WINMM, MMERROR)              \
    X(184, timeBeginPeriod, WINMM, MMERROR)           \
    X(185, timeEndPeriod, WINMM, MMERROR)             \
    X(186, timeGetDevCaps, WINMM, MMERROR)            \
    X(187, timeGetSystemTime, WINMM, MMERROR)         \
    X(188, timeGetTime, WINMM, ZERO)                  \
    X(189, timeKillEvent, WINMM, MMERROR)             \
    X(190, timeSetEvent, WINMM, ZERO)                 \
    X(191, waveInAddBuffer, WINMM, MMERROR)           \
    X(192, waveInClose, WINMM, MMERROR)               \
    X(193, waveInGetDevCapsA, WINMM, MMERROR)         \
    X(194, waveInGetDevCapsW, WINMM, MMERROR)         \
    X(195, waveInGetErrorTextA, WINMM, MMERROR)       \
    X(196, waveInGetErrorTextW, WINMM, MMERROR)       \
    X(197, waveInGetID, WINMM, MMERROR)               \
    X(198, waveInGetNumDevs, WINMM, ZERO)             \
    X(199, waveInGetPosition, WINMM, MMERROR)         \
    X(200, waveInMessage, WINMM, MMERROR)             \
    X(201, waveInOpen, WINMM, MMERROR)                \
    X(202, waveInPrepareHeader, WINMM, MMERROR)       \
    X(203, waveInReset, WINMM, MMERROR)               \
    X(204, waveInStart, WINMM, MMERROR)               \
    X(205, waveInStop, WINMM, MMERROR)                \
    X(206, waveInUnprepareHeader, WINMM, MMERROR)     \
    X(207, waveOutBreakLoop, WINMM, MMERROR)          \
    X(208, waveOutClose, WINMM, MMERROR)              \
    X(209, waveOutGetDevCapsA, WINMM, MMERROR)        \
    X(210, waveOutGetDevCapsW, WINMM, MMERROR)        \
    X(211, waveOutGetErrorTextA, WINMM, MMERROR)      \
    X(212, waveOutGetErrorTextW, WINMM, MMERROR)      \
    X(213, waveOutGetID, WINMM, MMERROR)              \
    X(214, waveOutGetNumDevs, WINMM, ZERO)            \
    X(215, waveOutGetPitch, WINMM, MMERROR)           \
    X(216, waveOutGetPlaybackRate, WINMM, MMERROR)    \
    X(217, waveOutGetPosition, WINMM, MMERROR)        \
    X(218, waveOutGetVolume, WINMM, MMERROR)          \
    X(219, waveOutMessage, WINMM, MMERROR)            \
    X(220, waveOutOpen, WINMM, MMERROR)               \
    X(221, waveOutPause, WINMM, MMERROR)              \
    X(222, waveOutPrepareHeader, WINMM, MMERROR)      \
    X(223, waveOutReset, WINMM, MMERROR)              \
    X(224, waveOutRestart, WINMM, MMERROR)            \
    X(225, waveOutSetPitch, WINMM, MMERROR)           \
    X(226, waveOutSetPlaybackRate, WINMM, MMERROR)    \
    X(227, waveOutSetVolume, WINMM, MMERROR)          \
    X(228, waveOutUnprepareHeader, WINMM, MMERROR)    \
    X(229, waveOutWrite, WINMM, MMERROR)              \
    X(230, wid32Message, WINMM, MMERROR)              \
    X(231, winmmDbgOut, WINMM, ZERO)                  \
    X(232, winmmSetDebugLevel, WINMM, ZERO)           \
    X(233, wod32Message, WINMM, MMERROR)

#define PROXY_ORDINAL_EXPORTS(X) \
    X(234, winmm_ordinal_2, WINMM, ZERO, 2)

#define PROXY_EXPORT_COUNT 235

#endif
