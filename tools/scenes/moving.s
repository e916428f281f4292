; tools/scenes/moving.s — a benchmark scene that moves every frame the way a
; game in play does: a mode-1 band on the top 48 lines over a mode-7 floor on
; the other 176 (HDMA switches the mode and feeds the floor's per-line scale),
; colour math on bands that cover about half the lines (HDMA again, adding,
; subtracting and halving against a fixed colour that changes every frame),
; 96 moving 16x16 sprites, and a main loop that moves the sprites and then
; waits for the frame the way games wait: it polls $4210 until the NMI flag
; comes up (the NMI handler itself runs meanwhile) and then $4212 until the
; vertical blank ends.
;
;   ca65 moving.s -o moving.o && ld65 -C moving.cfg moving.o -o moving.sfc

.p816
.smart -

OAM_SHADOW = $0200      ; 544 bytes, copied to OAM every vertical blank
SPR_X      = $0500      ; per sprite, words
SPR_Y      = $0600
SPR_DX     = $0700
SPR_DY     = $0800
FRAME      = $00        ; word: frames since the start
TEMP       = $10        ; word
SPR_NEXT_X = $12        ; words: where the next sprite starts
SPR_NEXT_Y = $14
NSPR       = 96

.segment "CODE"

reset:
  sei
  clc
  xce
  rep #$38
  .a16
  .i16
  ldx #$1FFF
  txs
  lda #$0000
  tcd
  ; Clear the variables and the sprite tables.
  ldx #$0000
@clear:
  stz $00,x
  inx
  inx
  cpx #$1000
  bne @clear

  sep #$20
  .a8
  lda #$80
  sta $2100             ; forced blank while VRAM is filled
  stz $4200
  stz $420B
  stz $420C

  ; Mode-7 map (low bytes): a 128x128 field of 16 tiles in diagonal bands.
  stz $2115             ; advance after the low byte
  ldx #$0000
  stx $2116
  rep #$20
  .a16
@m7map:
  txa
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  sta TEMP
  txa
  eor TEMP
  and #$000F
  sep #$20
  .a8
  sta $2118
  rep #$20
  .a16
  inx
  cpx #16384
  bne @m7map

  ; Mode-7 tiles (high bytes): 16 tiles of 64 pixels, colour (tile << 4) | pattern.
  sep #$20
  .a8
  lda #$80
  sta $2115             ; advance after the high byte
  ldx #$0000
  stx $2116
  rep #$20
  .a16
@m7chr:
  txa
  and #$003F
  sta TEMP
  lsr a
  lsr a
  lsr a
  eor TEMP
  and #$000F
  sta TEMP
  txa
  lsr a
  lsr a
  and #$00F0
  ora TEMP
  sep #$20
  .a8
  sta $2119
  rep #$20
  .a16
  inx
  cpx #1024
  bne @m7chr

  ; 4bpp tiles for the sprites and the mode-1 layer at word $4000.
  ldx #$4000
  stx $2116
  ldx #$0000
@chr:
  txa
  xba
  eor #$5A3C
  sta $2118
  inx
  cpx #512
  bne @chr

  ; The mode-1 layer's 32x32 map at word $6000: tiles 0-31, palettes by row.
  ldx #$6000
  stx $2116
  ldx #$0000
@bgmap:
  txa
  asl a
  asl a
  asl a
  asl a
  asl a
  and #$1C00
  sta TEMP
  txa
  and #$001F
  ora TEMP
  sta $2118
  inx
  cpx #1024
  bne @bgmap

  ; 256 colours.
  sep #$20
  .a8
  stz $2121
  ldx #$0000
@cgram:
  rep #$20
  .a16
  txa
  asl a
  asl a
  asl a
  and #$7FFF
  sep #$20
  .a8
  sta $2122
  xba
  sta $2122
  inx
  cpx #256
  bne @cgram

  ; Sprites: 96 moving, the other 32 parked below the picture; all 16x16.
  rep #$20
  .a16
  ldx #$0000
@park:
  lda #$E000
  sta OAM_SHADOW,x
  stz OAM_SHADOW+2,x
  inx
  inx
  inx
  inx
  cpx #512
  bne @park
  lda #$AAAA
@hi:
  sta OAM_SHADOW,x
  inx
  inx
  cpx #544
  bne @hi

  ldx #$0000            ; sprite number times two
  ldy #$0000            ; its OAM offset
@sprinit:
  ; Places spread over the picture: x steps by 37 modulo 192, y by 23 modulo 160.
  lda SPR_NEXT_X
  clc
  adc #37
  cmp #192
  bcc @x_in
  sbc #192
@x_in:
  sta SPR_NEXT_X
  sta SPR_X,x
  lda SPR_NEXT_Y
  clc
  adc #23
  cmp #160
  bcc @y_in
  sbc #160
@y_in:
  sta SPR_NEXT_Y
  clc
  adc #24
  sta SPR_Y,x
  txa
  and #$0006
  lsr a
  inc a
  sta SPR_DX,x
  txa
  and #$0002
  beq @down
  lda #$FFFE
  bra @dy
@down:
  lda #$0001
@dy:
  sta SPR_DY,x
  ; Tile (0, 2, 4 or 6) and attributes: highest priority, palette by number.
  txa
  and #$0006
  sta TEMP
  txa
  and #$000E
  xba
  ora #$3000
  ora TEMP
  sta OAM_SHADOW+2,y
  iny
  iny
  iny
  iny
  inx
  inx
  cpx #NSPR*2
  bne @sprinit

  sep #$20
  .a8
  ; Picture registers.
  lda #$02
  sta $2101             ; OBJ 8x8/16x16, tiles at word $4000
  lda #$01
  sta $2105
  lda #$60
  sta $2107             ; BG1 map at word $6000
  lda #$04
  sta $210B             ; BG1 tiles at word $4000
  stz $211A             ; mode 7: the field repeats
  lda #$11
  sta $212C             ; main screen: BG1 and OBJ
  stz $212D
  stz $2130             ; colour math everywhere, against the fixed colour
  stz $2131

  ; HDMA: BG mode, the mode-7 scale into M7A and M7D, the colour-math bands.
  stz $4300
  lda #$05
  sta $4301
  ldx #.loword(tab_bgmode)
  stx $4302
  stz $4304
  lda #$02
  sta $4310
  lda #$1B
  sta $4311
  ldx #.loword(tab_m7)
  stx $4312
  stz $4314
  lda #$02
  sta $4320
  lda #$1E
  sta $4321
  ldx #.loword(tab_m7)
  stx $4322
  stz $4324
  stz $4330
  lda #$31
  sta $4331
  ldx #.loword(tab_cmath)
  stx $4332
  stz $4334
  lda #$0F
  sta $420C

  lda #$0F
  sta $2100
  lda #$81
  sta $4200             ; NMI and the automatic joypad read

main:
  jsr move_sprites
  sep #$20
  .a8
@wait_nmi:
  bit $4210
  bpl @wait_nmi
@wait_blank_end:
  bit $4212
  bmi @wait_blank_end
  bra main

; Moves every sprite by its step, turning it round at the edges, and writes
; its place into the OAM copy.
move_sprites:
  rep #$30
  .a16
  .i16
  ldx #$0000
  ldy #$0000
@next:
  lda SPR_X,x
  clc
  adc SPR_DX,x
  cmp #240
  bcc @x_ok
  lda SPR_DX,x
  eor #$FFFF
  inc a
  sta SPR_DX,x
  lda SPR_X,x
@x_ok:
  sta SPR_X,x
  sep #$20
  .a8
  sta OAM_SHADOW,y
  rep #$20
  .a16
  lda SPR_Y,x
  clc
  adc SPR_DY,x
  cmp #200
  bcc @y_ok
  lda SPR_DY,x
  eor #$FFFF
  inc a
  sta SPR_DY,x
  lda SPR_Y,x
@y_ok:
  sta SPR_Y,x
  sep #$20
  .a8
  sta OAM_SHADOW+1,y
  rep #$20
  .a16
  iny
  iny
  iny
  iny
  inx
  inx
  cpx #NSPR*2
  bne @next
  rts

; Vertical blank: OAM from the copy, the floor's scroll, centre and turn, the
; fixed colour.
nmi:
  rep #$30
  .a16
  .i16
  pha
  phx
  phy
  sep #$20
  .a8
  stz $2102
  stz $2103
  stz $4370
  lda #$04
  sta $4371
  ldx #OAM_SHADOW
  stx $4372
  stz $4374
  ldx #544
  stx $4375
  lda #$80
  sta $420B

  rep #$20
  .a16
  inc FRAME
  lda FRAME
  asl a
  and #$03FF
  sta TEMP              ; horizontal scroll
  sep #$20
  .a8
  sta $210D
  xba
  sta $210D
  lda FRAME
  sta $210E
  lda FRAME+1
  and #$03
  sta $210E
  rep #$20
  .a16
  lda TEMP
  clc
  adc #128
  sep #$20
  .a8
  sta $211F
  xba
  sta $211F
  rep #$20
  .a16
  lda FRAME
  and #$03FF
  clc
  adc #168
  sep #$20
  .a8
  sta $2120
  xba
  sta $2120

  ; Turn: M7B = sine, M7C = minus sine.
  rep #$20
  .a16
  lda FRAME
  and #$003F
  asl a
  tax
  lda tab_sine,x
  sep #$20
  .a8
  sta $211C
  xba
  sta $211C
  rep #$20
  .a16
  lda tab_sine,x
  eor #$FFFF
  inc a
  sep #$20
  .a8
  sta $211D
  xba
  sta $211D

  ; Fixed colour: red climbs, blue falls, green steps.
  lda FRAME
  lsr a
  and #$1F
  ora #$20
  sta $2132
  lda FRAME
  lsr a
  eor #$1F
  and #$1F
  ora #$80
  sta $2132
  lda FRAME
  lsr a
  lsr a
  lsr a
  and #$1F
  ora #$40
  sta $2132

  rep #$30
  .a16
  .i16
  ply
  plx
  pla
  rti

ignore:
  rti

.segment "RODATA"

tab_bgmode:
  .byte 48, $01
  .byte 1, $07
  .byte 0

; Mode-7 scale for M7A and M7D, two bytes a line: 1.0 over the mode-1 band,
; then a perspective from 4.0 at the horizon down towards the bottom.
tab_m7:
  .byte 48
  .word $0100
  .byte $80 | 88
  .repeat 88, I
    .word 32768 / (I + 32)
  .endrepeat
  .byte $80 | 88
  .repeat 88, I
    .word 32768 / (I + 88 + 32)
  .endrepeat
  .byte 0

; Colour-math bands (CGADSUB): about half the lines, adding, subtracting and
; halving on BG1, OBJ and the backdrop.
tab_cmath:
  .byte 24, $00
  .byte 24, $21
  .byte 16, $61
  .byte 16, $00
  .byte 16, $B1
  .byte 16, $00
  .byte 16, $E1
  .byte 16, $00
  .byte 16, $71
  .byte 16, $00
  .byte 16, $31
  .byte 16, $00
  .byte 16, $A1
  .byte 0

; 64 steps of a small turn back and forth, 8.8 fixed point (-96 to 90).
tab_sine:
  .repeat 64, I
    .word .loword((I < 32) * (I * 6 - 96) + (I >= 32) * ((63 - I) * 6 - 96))
  .endrepeat

.segment "HEADER"
  .byte "VANTOR MOVING SCENE  "   ; 21 bytes
  .byte $20                       ; LoROM
  .byte $00                       ; ROM only
  .byte $05                       ; 32 KiB
  .byte $00                       ; no battery RAM
  .byte $01                       ; region
  .byte $00                       ; maker
  .byte $00                       ; version
  .word $FFFF                     ; checksum complement
  .word $0000                     ; checksum

.segment "VECTORS"
  ; Native mode: -, -, COP, BRK, ABORT, NMI, -, IRQ
  .word 0, 0, .loword(ignore), .loword(ignore), .loword(ignore), .loword(nmi), 0, .loword(ignore)
  ; Emulation mode: -, -, COP, -, ABORT, NMI, RESET, IRQ/BRK
  .word 0, 0, .loword(ignore), 0, .loword(ignore), .loword(ignore), .loword(reset), .loword(ignore)
