/*
 * Profiles overwrite time-outs and the redirect limit in their copy of the settings, keeping every
 * other field as given.
 */
#include "agent/settings.h"

namespace velumora::agent {

using std::chrono::seconds;

AgentSettings proxy_agent_timeouts(AgentSettings settings) {
  settings.connect_timeout = seconds(15);
  settings.read_timeout = seconds(120);
  settings.write_timeout = seconds(120);
  settings.max_redirects = 0;
  return settings;
}

// Leaves write_timeout as passed in.
AgentSettings update_agent_timeouts(AgentSettings settings) {
  settings.connect_timeout = seconds(15);
  settings.read_timeout = seconds(60);
  settings.max_redirects = 5;
  return settings;
}

}  // namespace velumora::agent
