// Prints a fresh xdg-activation token of the compositor WAYLAND_DISPLAY names, as a launcher gets
// one for a program it starts (and passes it on in XDG_ACTIVATION_TOKEN). Exit status 1 when the
// compositor has no activation protocol or gives no token.
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

static struct xdg_activation_v1 *activation;
static char token[512];
static int done;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void token_done(void *data, struct xdg_activation_token_v1 *t, const char *value) {
  (void)data;
  (void)t;
  snprintf(token, sizeof token, "%s", value);
  done = 1;
}
static const struct xdg_activation_token_v1_listener token_listener = {token_done};

int main(void) {
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "activation_token: no Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!activation) {
    fprintf(stderr, "activation_token: the compositor offers no xdg_activation_v1\n");
    return 1;
  }
  struct xdg_activation_token_v1 *t = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(t, &token_listener, NULL);
  xdg_activation_token_v1_set_app_id(t, "navelta");
  xdg_activation_token_v1_commit(t);
  while (!done && wl_display_dispatch(display) != -1) {
  }
  if (!done) return 1;
  printf("%s\n", token);
  xdg_activation_token_v1_destroy(t);
  wl_display_disconnect(display);
  return 0;
}
