/*
 * Answers the root interface's remaining calls: raise and quit go straight to the service's host,
 * with no check of the player's state.
 */
#include "desktop/mpris_root_adaptor.h"

#include "desktop/media_types.h"
#include "desktop/mpris_service.h"

MprisRootAdaptor::MprisRootAdaptor(MprisService *service) : QDBusAbstractAdaptor(service), service(service) {}

QStringList MprisRootAdaptor::supportedMimeTypes() const { return mediaMimeTypes(); }

void MprisRootAdaptor::Raise() { service->host().raise(); }

void MprisRootAdaptor::Quit() { service->host().quit(); }
