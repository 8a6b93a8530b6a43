#pragma once

namespace Gateway {

class RouteTable;

// The service's page for people (GET /): its HTML, script and style and the
// charting library, all compiled into the program, served under a strict
// Content-Security-Policy (nothing but this origin, no inline script).
void addPageRoutes(RouteTable &routes);

} // namespace Gateway
