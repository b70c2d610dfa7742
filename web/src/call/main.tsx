import { startCallPage } from "./startCallPage";
import "./call.css";

void startCallPage();
