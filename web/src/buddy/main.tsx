import { startBuddyListPage } from "./start";

void startBuddyListPage();
