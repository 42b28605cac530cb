        .section .rodata
        .balign 4
        .global logo_rgb565, logo_rgb565_end
logo_rgb565:
        .incbin "assets/logo.rgb565"
logo_rgb565_end:
        .section .note.GNU-stack,"",%progbits
