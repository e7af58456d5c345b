// Making the companion app the phone's device owner, then starting it.
#pragma once

#include "core/phone/records.hpp"

namespace zemvora {

// The provisioning task: runs on a thread of its own, reports only through
// currentInstallation and deviceOwnerFailures. It works on the phone that is
// selected when it begins: it copies the selection (serial and manufacturer)
// first and sends every command of the run to that serial, so that a
// discovery or another selection while it runs changes the next run, never
// this one. With no phone selected its commands carry no selector. When the
// phone refuses the device-owner step, the run finds out why (dpm's message,
// and at most a look or two at the phone: core/phone/refusal_diagnosis.hpp)
// and reports it; a phone that the app already owns is no refusal, and the
// app is started.
void setApkManager();

// The same run on a phone chosen by the caller: "/set-apk" copies the
// selection when the request comes, since its task may wait for a free
// thread while the user picks another row.
void setApkManager(const Device& phone);

}  // namespace zemvora
